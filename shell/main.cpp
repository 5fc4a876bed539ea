// tarvelsh1, the interactive SQL shell: starts the engine in this process,
// creates, opens or drops the database named on the command line, then runs
// the statements read from the console or a file through the client
// interface and prints each result as comma-separated lines and a status
// line. Statements are cut by the splitter (splitter.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/client.h"
#include "engine/api.h"
#include "shell/splitter.h"

namespace {

// Longest value of -i, -h, -p and -d.
constexpr size_t SHELL_MAXARG = 9998;
// Input is read in pieces of at most this many bytes (a longer line comes in
// several pieces, which the splitter joins).
constexpr int SHELL_LINESIZE = 10000;

const char SHELL_USAGE[] =
    "(tarvelsh1) Usage: tarvelsh1 dbname [CREATE|DESTROY] [-d<data-directory>] [-i<filename>] "
    "[-h<HOST>] [-p<PORT>] [-s|-silent]\n";

// The answer to --help: the usage line, then one line per argument.
const char SHELL_HELP[] =
    "  dbname              the database to open (the last plain argument; none: work without one)\n"
    "  CREATE, create      create the database first\n"
    "  DESTROY, drop       drop the database and end\n"
    "  -d<data-directory>  system name: the data lives in <name>.dat under $TARVEL_PATH, else $HOME "
    "(default Tarvel1)\n"
    "  -i<filename>        read the statements from the file instead of standard input\n"
    "  -h<HOST>            host name (accepted and not used)\n"
    "  -p<PORT>            port (accepted and not used)\n"
    "  -s, -silent         do not echo each statement\n"
    "  -?                  no database: the database name and the arguments after it are dropped\n"
    "  --help              print this text and end\n";

struct ShellArgs {
    const char* dbname = nullptr;
    bool create = false;
    bool destroy = false;
    const char* sysname = "Tarvel1";
    const char* input = nullptr;
    const char* host = "";
    const char* port = "";
    bool silent = false;
};

struct ShellRun {
    DBCONNECTION* conn;
    bool silent;
};

// Standard output could not be written or flushed: the results are lost,
// so the shell ends with status 1 and says why on standard error (through
// exit, so the engine still saves the data).
[[noreturn]] void OutputFailed(int err) {
    std::fprintf(stderr, "(tarvelsh1) Output could not be written: %s\n", std::strerror(err));
    std::exit(1);
}

void Out(const char* text, size_t n) {
    if (n && std::fwrite(text, 1, n, stdout) != n) OutputFailed(errno);
}
void Out(const char* text) { Out(text, std::strlen(text)); }

// Flushes standard output; a failure ends the shell.
void FlushOut() {
    if (std::fflush(stdout) != 0) OutputFailed(errno);
}

// Every end of the shell goes through here: what is still buffered for
// standard output is written first, and a failure to write it is reported
// and ends with status 1 instead.
[[noreturn]] void End(int status) {
    FlushOut();
    std::exit(status);
}

// Takes the glued-on value of an option, refusing an over-long one.
const char* OptionValue(const char* arg, const char* what) {
    const char* value = arg + 2;
    if (std::strlen(value) > SHELL_MAXARG) {
        std::printf("(tarvelsh1) %s %s is too long (max. %d)\n", what, value, int(SHELL_MAXARG));
        std::exit(1);
    }
    return value;
}

void ReadArgs(int argc, char** argv, ShellArgs* a) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "-?", 2) == 0) {
            a->dbname = nullptr;
            break;
        }
        if (!std::strcmp(arg, "create") || !std::strcmp(arg, "CREATE"))
            a->create = true;
        else if (!std::strcmp(arg, "drop") || !std::strcmp(arg, "DESTROY"))
            a->destroy = true;
        else if (!std::strncmp(arg, "-i", 2))
            a->input = OptionValue(arg, "Filename");
        else if (!std::strncmp(arg, "-h", 2))
            a->host = OptionValue(arg, "HOST-name");
        else if (!std::strncmp(arg, "-p", 2))
            a->port = OptionValue(arg, "PORT-string");
        else if (!std::strcmp(arg, "-s") || !std::strcmp(arg, "-silent"))
            a->silent = true;
        else if (!std::strncmp(arg, "-d", 2))
            a->sysname = OptionValue(arg, "Data-directory");
        else if (!std::strcmp(arg, "--help")) {
            Out(SHELL_USAGE);
            Out(SHELL_HELP);
            End(0);
        } else
            a->dbname = arg;
    }
}

// The echo: the statement from its first non-blank character; a carriage
// return starts an indented new line so that CR/LF input reads well.
void Echo(const char* s, size_t n) {
    size_t i = 0;
    while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) i++;
    Out("---\nsql = '");
    size_t from = i;
    for (; i < n; i++) {
        if (s[i] == '\r') {
            Out(s + from, i - from);
            Out("\n      ");
            from = i + 1;
        }
    }
    Out(s + from, n - from);
    Out("'\n");
}

// Prints the header line and one line per row, values joined by ", ".
// Written piece by piece, so a line of any width needs no buffer.
void PrintRows(DBRESULT* res) {
    int cols = DBrescolumns(res);
    for (int c = 0; c < cols; c++) {
        if (c) Out(", ");
        Out(DBrescolname(res, c));
    }
    Out("\n");
    int rows = DBrescount(res);
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            if (c) Out(", ");
            Out(DBresvalue(res, r, c));
        }
        Out("\n");
    }
}

void RunStatement(void* ctx, const char* s, size_t n) {
    const ShellRun* run = static_cast<const ShellRun*>(ctx);
    if (!run->silent) Echo(s, n);

    // The command word: the first run of letters after the leading blanks.
    size_t w = 0;
    while (w < n && (s[w] == ' ' || (s[w] >= '\t' && s[w] <= '\r'))) w++;
    size_t wend = w;
    while (wend < n && ((s[wend] >= 'A' && s[wend] <= 'Z') || (s[wend] >= 'a' && s[wend] <= 'z'))) wend++;
    const char* word = s + w;
    size_t wlen = wend - w;

    // The client takes NUL-terminated text: a NUL byte read from the input
    // would silently cut the statement (a DELETE could lose its WHERE).
    if (std::memchr(s, '\0', n)) {
        Out("NONFATAL ERROR occured in ");
        Out(word, wlen);
        Out(" command.\nError: (tarvelsh1) The statement contains a NUL byte; not executed\n");
        return;
    }

    DBRESULT* res = DBexec(run->conn, s);
    if (!res) {
        Out(word, wlen);
        Out(": An error occurred (no result)\n");
        return;
    }
    int status = DBresstatus(res);
    if (status == DB_TUPLES_OK || status == DB_TUPLES_PARTIAL) {
        PrintRows(res);
        if (status == DB_TUPLES_PARTIAL) Out("not all results evaluated\n");
    }
    const char* failed = nullptr;
    if (status == DB_BAD_RESPONSE)
        failed = "BAD RESPONSE to ";
    else if (status == DB_FATAL_ERROR)
        failed = "FATAL ERROR occured in ";
    else if (status == DB_NONFATAL_ERROR)
        failed = "NONFATAL ERROR occured in ";
    if (failed) {
        Out(failed);
        Out(word, wlen);
        Out(" command.\nError: ");
        Out(DBreserror(res));
    } else {
        int count = DBrescount(res);
        Out(word, wlen);
        if (count > 0) {
            char text[64];
            std::snprintf(text, sizeof text, " successfully executed for %d items\n", count);
            Out(text);
        } else {
            Out(" successfully executed\n");
        }
    }
    DBresfree(res);
}

// The system name becomes one directory of the data root, "<name>.dat",
// under which every database keeps its files. A name that cannot give those
// paths is refused here by name; the engine could only report it with an
// empty path.
void RequireUsableSystemName(const char* sysname) {
    if (Tarvel1_SysNameUsable(sysname)) return;
    if (std::strchr(sysname, '/'))
        std::fprintf(stderr, "(tarvelsh1) Data-directory '%s' cannot be used: the name must not hold a '/'\n",
                     sysname);
    else
        std::fprintf(stderr,
                     "(tarvelsh1) Data-directory '%s' cannot be used: the name or its paths are too long\n",
                     sysname);
    std::exit(1);
}

// The input (the file name, or null for standard input) could not be read:
// an error line, status 1.
[[noreturn]] void InputFailed(const char* name, int err) {
    if (name)
        std::fprintf(stderr, "(tarvelsh1) File '%s' could not be read: %s\n", name, std::strerror(err));
    else
        std::fprintf(stderr, "(tarvelsh1) Standard input could not be read: %s\n", std::strerror(err));
    std::exit(1);
}

// Ends the shell with an error line when the input could not be read.
void RequireNoReadError(std::FILE* in, const char* name) {
    if (std::ferror(in)) InputFailed(name, errno);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away (a closed pipe, `| head`) makes a write fail
    // like any other failed write, which ends the shell through the checked
    // output path and the engine's save, instead of ending it unsaved.
    std::signal(SIGPIPE, SIG_IGN);
    ShellArgs args;
    ReadArgs(argc, argv, &args);

    RequireUsableSystemName(args.sysname);
    // A closed standard output or input is found before the engine starts,
    // which puts /dev/null there so that none of its files can take them.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) OutputFailed(errno);
    if (!args.input && fcntl(STDIN_FILENO, F_GETFD) == -1) InputFailed(nullptr, errno);
    Tarvel1_Init(args.sysname, "");

    // DBconnect upper-cases the name in place: work on an own copy.
    std::string dbcopy(args.dbname ? args.dbname : "");
    char* dbname = dbcopy.data();
    if (!args.dbname && (args.create || args.destroy)) {
        Out(SHELL_USAGE);
        std::exit(1);
    }

    std::FILE* in = stdin;
    if (args.input) {
        in = std::fopen(args.input, "rb");
        if (!in) {
            const int err = errno;
            std::fprintf(stderr, "(tarvelsh1) File '%s' does not exist!\n", args.input);
            std::fprintf(stderr, "  (%s)\n", std::strerror(err));
            std::exit(1);
        }
        // A directory opens but gives no statements: refuse it before any
        // database is created or opened.
        std::error_code ec;
        if (std::filesystem::is_directory(args.input, ec)) {
            std::fprintf(stderr, "(tarvelsh1) File '%s' is a directory, not a file of statements!\n",
                         args.input);
            std::exit(1);
        }
    }

    DBCONNECTION* conn;
    if (args.create) {
        conn = DBcreatedb(args.host, args.port, nullptr, dbname);
        if (DBconnstatus(conn) == DBCONN_FAILED) {
            std::fprintf(stderr, "(tarvelsh1) Create database '%s' failed:\n", dbname);
            std::fprintf(stderr, "  %s", DBconnerror(conn));
            std::exit(1);
        }
    } else {
        conn = DBconnectdb(args.host, args.port, nullptr, dbname);
        if (DBconnstatus(conn) == DBCONN_FAILED) {
            std::fprintf(stderr, "(tarvelsh1) Connect to database '%s' failed:\n", dbname);
            std::fprintf(stderr, "  %s", DBconnerror(conn));
            std::exit(1);
        }
    }
    if (args.destroy) {
        if (!DBdropdb(conn)) {
            std::fprintf(stderr, "(tarvelsh1) Drop database '%s' failed:\n", dbname);
            std::fprintf(stderr, "  %s", DBconnerror(conn));
            std::exit(1);
        }
        End(0);
    }

    ShellRun run{conn, args.silent};
    SPLITTER sp;
    SPLIT_Init(&sp);
    bool console = (in == stdin);
    static char line[SHELL_LINESIZE];
    for (;;) {
        // Before every read, also the one that meets the end of the input
        // after a last line without a newline; a comment line is followed
        // by the next read at once.
        if (console && !SPLIT_AfterComment(&sp)) {
            Out(SPLIT_Pending(&sp) ? "  " : "> ");
            // Standard output is buffered when it is a pipe.
            FlushOut();
        }
        // One line, or its next piece when it is longer than the buffer;
        // read byte-wise so that NUL bytes keep their place.
        size_t n = 0;
        int ch = 0;
        while (n < size_t(SHELL_LINESIZE - 1) && (ch = std::getc(in)) != EOF) {
            line[n++] = char(ch);
            if (ch == '\n') break;
        }
        // A read that failed is no quiet end of the input; what it gave of
        // a line is not run.
        RequireNoReadError(in, args.input);
        if (n == 0) {
            // End of input: an unfinished statement is not run, but said so.
            const char* rest = nullptr;
            size_t left = SPLIT_Unfinished(&sp, &rest);
            if (left > 0)
                std::fprintf(
                    stderr,
                    "(tarvelsh1) Warning: Statement without ';' at end of input not executed: '%.*s'\n",
                    int(left < 200 ? left : 200), rest);
            break;
        }
        if (SPLIT_Feed(&sp, line, n, RunStatement, &run) == SPLIT_QUIT) break;
    }
    End(0);
}
