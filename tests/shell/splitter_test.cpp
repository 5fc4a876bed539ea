// Statement splitter of the SQL shell: where statements end, literals,
// comment and end lines, long lines read in pieces, the growing buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "shell/splitter.h"

namespace {

struct Collected {
    std::vector<std::string> statements;
};

// Checks that a NUL follows the counted bytes, then copies by length, because a statement may
// itself hold NUL bytes.
void Collect(void* ctx, const char* stmt, size_t len) {
    EXPECT_EQ(stmt[len], '\0');
    static_cast<Collected*>(ctx)->statements.emplace_back(stmt, len);
}

// What one run of Split saw, copied out so that it stays valid after the splitter is freed.
struct Outcome {
    std::vector<std::string> statements;
    bool quit = false;
    std::string pending;     // text still collected at the end
    std::string unfinished;  // what SPLIT_Unfinished reports then
};

// Feeds the text line by line, each line cut into pieces of at most `piece`
// bytes (as a reader with a small buffer would).
Outcome Split(const std::string& text, size_t piece = 10000) {
    // One splitter serves the whole text, so a statement or literal left open by one line carries
    // over into the next.
    SPLITTER sp;
    SPLIT_Init(&sp);
    Collected c;
    Outcome o;
    size_t pos = 0;
    while (pos < text.size() && !o.quit) {
        size_t nl = text.find('\n', pos);
        // The end lies just past the newline, or at the end of the text when the last line has
        // none: "A;\nB;" gives lines ending at 3 and 5.
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        while (pos < end) {
            // A piece never crosses a line end, so each newline is the last byte of its piece.
            size_t n = std::min(piece, end - pos);
            if (SPLIT_Feed(&sp, text.data() + pos, n, Collect, &c) == SPLIT_QUIT) {
                o.quit = true;
                // Leaves only the inner loop; the outer one stops because o.quit is set, so
                // nothing after the quit is fed.
                break;
            }
            pos += n;
        }
    }
    o.statements = c.statements;
    // Copied by length to keep NUL bytes; the empty fallback for a null stmt relies on sp.len
    // being 0 then.
    o.pending.assign(sp.stmt ? sp.stmt : "", sp.len);
    const char* rest = nullptr;
    size_t n = SPLIT_Unfinished(&sp, &rest);
    o.unfinished.assign(rest, n);
    // Must come after both copies above, since they read through pointers obtained from the
    // splitter.
    SPLIT_Free(&sp);
    return o;
}

struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> statements;
    bool quit;
    std::string pending;
};

TEST(Splitter, TableOfInputs) {
    // The inputs are C++ literals, so each doubled backslash is one byte to the splitter: in the
    // row with 'a\\\\' it sees two backslashes, the first escapes the second, and the quote closes
    // the literal. A newline inside a statement becomes one blank, which is why "A; B\n" leaves "B
    // " pending.
    const Case cases[] = {
        {"one statement", "SELECT A FROM T;\n", {"SELECT A FROM T;"}, false, ""},
        {"every statement of a line runs, in order",
         "BEGIN; INSERT INTO T VALUES (1);\nINSERT INTO T VALUES (2); END;\n",
         {"BEGIN;", "INSERT INTO T VALUES (1);", "INSERT INTO T VALUES (2);", "END;"},
         false,
         ""},
        {"three lines join with blanks",
         "SELECT A\nFROM T\nWHERE A = 1;\n",
         {"SELECT A FROM T WHERE A = 1;"},
         false,
         ""},
        {"a fresh line keeps its leading blanks", "  SELECT 1;\n", {"  SELECT 1;"}, false, ""},
        {"the tail after ';' loses its leading blanks", "A;   B\nC;\n", {"A;", "B C;"}, false, ""},
        {"an unfinished tail waits", "A; B\n", {"A;"}, false, "B "},
        {"';' inside a literal is data",
         "INSERT INTO T VALUES ('x; DELETE FROM T; y');\n",
         {"INSERT INTO T VALUES ('x; DELETE FROM T; y');"},
         false,
         ""},
        {"backslash-q inside a literal is data",
         "INSERT INTO T VALUES ('C:\\quarterly');\n",
         {"INSERT INTO T VALUES ('C:\\quarterly');"},
         false,
         ""},
        {"an escaped quote does not close the literal",
         "VALUES ('it\\'s; ok');\n",
         {"VALUES ('it\\'s; ok');"},
         false,
         ""},
        {"an escaped backslash ends before the quote",
         "VALUES ('a\\\\'); B;\n",
         {"VALUES ('a\\\\');", "B;"},
         false,
         ""},
        {"a literal spans lines", "VALUES ('a\nb;');\n", {"VALUES ('a b;');"}, false, ""},
        {"inside an open literal '#' and '--' lines are data",
         "VALUES ('a\n# b\n-- c');\n",
         {"VALUES ('a # b -- c');"},
         false,
         ""},
        {"a comment line is skipped mid-statement",
         "SELECT A\n-- note; not here\nFROM T;\n",
         {"SELECT A FROM T;"},
         false,
         ""},
        {"'--' later in a line is no comment", "SELECT 1 -- 2;\n", {"SELECT 1 -- 2;"}, false, ""},
        {"'#' at a line start ends and drops the pending text",
         "A;\nSELECT\n#\nB;\n",
         {"A;"},
         true,
         "SELECT "},
        {"'#' later in a line is data", "SELECT '#' # 1;\n", {"SELECT '#' # 1;"}, false, ""},
        {"backslash-q ends after the statements before it", "A; B \\q C;\nD;\n", {"A;"}, true, "B "},
        {"backslash-q ends on a line of its own", "\\q\nA;\n", {}, true, ""},
        {"a backslash not before q is kept", "SELECT '\\n' \\ x;\n", {"SELECT '\\n' \\ x;"}, false, ""},
        {"a lone ';' is an (empty) statement", ";\n", {";"}, false, ""},
        {"end of input without ';' leaves the text pending", "SELECT A FROM T", {}, false, "SELECT A FROM T"},
        {"the last line may lack its newline", "A;\nB;", {"A;", "B;"}, false, ""},
        {"CR stays inside a statement", "SELECT A\r\nFROM T;\r\n", {"SELECT A\r FROM T;"}, false, ""},
        {"CR/LF after ';' leaves nothing pending", "A;\r\n", {"A;"}, false, ""},
        {"an empty line is pending blank text", "\n", {}, false, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Split(c.input);
        EXPECT_EQ(o.statements, c.statements);
        EXPECT_EQ(o.quit, c.quit);
        // The pending text is compared only when the input did not quit, so that column decides
        // nothing in rows that expect a quit.
        if (!c.quit) {
            EXPECT_EQ(o.pending, c.pending);
        }
    }
}

// What the end of the input leaves unrun: the collected text without the
// white space around it; nothing when only white space or comments remain.
TEST(Splitter, UnfinishedTextAtTheEndOfInput) {
    // Pairs of input and expected rest. Only the outer white space goes: "SELECT A\n  FROM T\n"
    // keeps three blanks, one from the newline and two from the indent. A single '-' at a line
    // start could still become a comment, but once the input ends there it has to be reported as
    // text.
    const std::pair<std::string, std::string> cases[] = {
        {"A;\n", ""},
        {"A;   \n\n  \t\r\n", ""},
        {"A;\n-- only a comment\n", ""},
        {"SELECT A\n  FROM T\n", "SELECT A   FROM T"},
        {"A; B", "B"},
        {"INSERT INTO T VALUES ('open\n", "INSERT INTO T VALUES ('open"},
        {"A;\n-", "-"},
        {"SELECT A\n-", "SELECT A -"},
    };
    for (const auto& [input, unfinished] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(Split(input).unfinished, unfinished);
    }
}

TEST(Splitter, LineRulesHoldOnlyAtTheStartOfARealLine) {
    // A line longer than the read buffer comes in pieces; a piece that
    // begins with "--" or '#' is not the start of a line.
    std::string line = "SELECT '" + std::string(20, 'a') + "' --x #y;\n";
    // The "--" stands at offset 30 of the line and the '#' at 34, so pieces of 2 begin with each
    // of them and pieces of 3 begin with "--x". Size 10000 feeds the line whole, for comparison.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(10000)}) {
        SCOPED_TRACE(piece);
        Outcome o = Split(line + "-- comment\nB;\n", piece);
        // Asserted, because the next lines index both statements.
        ASSERT_EQ(o.statements.size(), 2u);
        // The statement ends at its ';', so the expected text is the line without its newline.
        EXPECT_EQ(o.statements[0], line.substr(0, line.size() - 1));
        EXPECT_EQ(o.statements[1], "B;");
        EXPECT_FALSE(o.quit);
    }
    // A whole comment line is skipped however it is cut, even when a piece
    // of it holds a ';'.
    Outcome o = Split("-- a; b; c\nX;\n", 2);
    // The pieces are "--", " a", "; ", "b;", " c" and the newline, so skipping has to last across
    // calls until the newline arrives.
    EXPECT_EQ(o.statements, std::vector<std::string>{"X;"});
    // backslash-q cut between two pieces still ends the shell.
    o = Split("A; \\q\n", 4);
    // The first piece ends in the backslash and the second begins with q, so the splitter has to
    // remember the backslash between calls.
    EXPECT_EQ(o.statements, std::vector<std::string>{"A;"});
    EXPECT_TRUE(o.quit);
}

TEST(Splitter, StatementGrowsBeyondTheLineBuffer) {
    // A statement of 100,000 characters over many lines is collected whole.
    std::string text = "SELECT A";
    std::string expected = "SELECT A";
    // Each newline in the input is matched by one blank in the expected text, so both grow by the
    // same length.
    for (int i = 0; i < 10000; i++) {
        text += "\n, B12345";
        expected += " , B12345";
    }
    text += ";\n";
    expected += ";";
    Outcome o = Split(text);
    ASSERT_EQ(o.statements.size(), 1u);
    EXPECT_EQ(o.statements[0], expected);
}

TEST(Splitter, NulBytesKeepTheirPlace) {
    // The length is given because a string built from the bare literal would stop at the NUL. The
    // 28 counts the newline; the expected statement has 27 bytes without it.
    std::string text("DELETE FROM T\0 WHERE A = 1;\n", 28);
    Outcome o = Split(text);
    ASSERT_EQ(o.statements.size(), 1u);
    EXPECT_EQ(o.statements[0], std::string("DELETE FROM T\0 WHERE A = 1;", 27));
}

TEST(Splitter, PromptState) {
    SPLITTER sp;
    SPLIT_Init(&sp);
    Collected c;
    EXPECT_FALSE(SPLIT_Pending(&sp));
    ASSERT_EQ(SPLIT_Feed(&sp, "SELECT", 6, Collect, &c), SPLIT_GO);
    // Continues the line begun by the call before; the newline here completes it, and the text
    // then waits for its ';'.
    ASSERT_EQ(SPLIT_Feed(&sp, " A\n", 3, Collect, &c), SPLIT_GO);
    EXPECT_TRUE(SPLIT_Pending(&sp));
    ASSERT_EQ(SPLIT_Feed(&sp, "-- x\n", 5, Collect, &c), SPLIT_GO);
    // The comment line sets this state while "SELECT A " stays collected; the next ordinary line
    // clears it and completes the statement.
    EXPECT_TRUE(SPLIT_AfterComment(&sp));
    ASSERT_EQ(SPLIT_Feed(&sp, "FROM T;\n", 8, Collect, &c), SPLIT_GO);
    EXPECT_FALSE(SPLIT_AfterComment(&sp));
    // The newline after the ';' adds no blank, unlike an empty line, so nothing is pending.
    EXPECT_FALSE(SPLIT_Pending(&sp));
    EXPECT_EQ(c.statements, std::vector<std::string>{"SELECT A FROM T;"});
    SPLIT_Free(&sp);
}

}  // namespace
