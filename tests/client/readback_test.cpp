// Results read back end to end: a result stays whole until DBresfree
// whatever requests come after it, on its own connection and on others, the
// changes and the drop of the table it came from included, for a large
// result (whose reply the client takes over from the engine), a small one
// and a cut one; and the texts and reply bytes of random selects are the
// same with the fast paths as with the literal ones (results copied into
// the engine's result table, every text through printf), each text being
// the formatting rule applied to the cell's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/support/compiled.h"
#include "client/support/db_fixture.h"
#include "client/support/literal_text.h"
#include "client/testhooks.h"
#include "client/valuetext.h"
#include "common/testutil.h"
#include "engine/catalog/catalog.h"
#include "engine/codes.h"
#include "engine/sql/select.h"
#include "engine/support/requests.h"
#include "engine/testhooks.h"

namespace {

const char kBinary = static_cast<char>(0xA6);

// The values of one row of TT, as the engine stores them.
struct Row {
    std::vector<std::string> cells;  // per column: CHARACTER text, BINARY int16 n + bytes, else the bytes
};

const char kTypes[] = {'2', '1', '0', '3', '4', '5', '6', kBinary};
const int kColumns = 8;

template <typename T>
std::string Bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

double RandomFloat(std::mt19937_64& rng) {
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::denorm_min(),
                            1e-300,
                            2.5e-15,
                            -1e20,
                            1e17,
                            999999999999.995,
                            0.1,
                            -2.5,
                            inf,
                            -inf,
                            std::nan(""),
                            1e308,
                            -1.0 / 3};
    switch (rng() % 4) {
        case 0: return edges[rng() % (sizeof edges / sizeof edges[0])];
        case 1: {
            uint64_t bits = rng();
            double v;
            memcpy(&v, &bits, 8);
            return v;
        }
        case 2: return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 8;
        default:
            return static_cast<double>(rng() >> 11) * 0x1p-53 *
                   std::pow(10.0, static_cast<int>(rng() % 30) - 15);
    }
}

Row MakeRow(int id, std::mt19937_64& rng) {
    Row r;
    r.cells.push_back(Bytes<int32_t>(id));
    r.cells.push_back(Bytes<int16_t>(static_cast<int16_t>(rng())));
    // Texts of every length up to the column's, some of blanks only; the
    // engine keeps them padded with blanks to the column's length.
    std::string name = "n" + std::to_string(id) + std::string(rng() % 4, ' ');
    if (rng() % 5 == 0) name = std::string(rng() % 13, ' ');
    name.resize(12, ' ');
    r.cells.push_back(name);
    r.cells.push_back(Bytes<double>(RandomFloat(rng)));
    // Dates and times of any bytes: the client shows what the engine holds
    // (a timestamp's pad byte is kept as 0).
    for (size_t size : {4, 3, 12}) {
        std::string v;
        for (size_t i = 0; i < size; i++) v.push_back(i == 7 ? '\0' : static_cast<char>(rng()));
        r.cells.push_back(v);
    }
    const int16_t n = static_cast<int16_t>(rng() % 7);
    std::string bin = Bytes<int16_t>(n);
    for (int i = 0; i < n; i++) bin.push_back(static_cast<char>(rng() % 3 == 0 ? '$' : rng()));
    r.cells.push_back(bin);
    return r;
}

class Readback : public tarvel_test::ClientDatabase {
   protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenDatabase("READBACK", "RB")); }
    void TearDown() override {
        SELECT_LiteralPaths = 0;
        DBTEXT_Literal = 0;
        Result_MemLimit = saved_limit_;
    }

    // Makes TT and fills it with n rows through INSERT STD, as generated code sends them.
    void Fill(int n, std::mt19937_64& rng) {
        Ok("CREATE TABLE TT (ID INTEGER, SS SMALLINT, NAME CHARACTER(12), VV FLOAT, DD DATE, TM TIME, "
           "TS TIMESTAMP, BB BINARY(6))");
        Ok("CREATE UNIQUE INDEX TT_ID ON TT (ID)");
        Ok("BEGIN");
        for (int id = 0; id < n; id++) {
            rows_.push_back(MakeRow(id, rng));
            const Row& r = rows_.back();
            DBquery_reset();
            DBquery_addcmd(DBCMD_StdInsert);
            DBquery_addtokname(DBTK_Name, "TT");
            for (int c = 0; c < kColumns; c++) {
                if (kTypes[c] == '0')
                    DBquery_addtokstring(DBTK_CHARACTER, r.cells[c].c_str());
                else
                    DBquery_addtokdata(kTypes[c], r.cells[c].data(), static_cast<int>(r.cells[c].size()));
            }
            DBRESULT* res = DBbinexec(conn_);
            ASSERT_EQ(DBresstatus(res), DB_COMMAND_OK) << res->message;
            DBresfree(res);
        }
        Ok("END");
    }

    // Every cell of the result, row k being rows_[first + k], read in a
    // scattered order: raw bytes and text.
    void Expect(DBRESULT* res, int first, int count, std::mt19937_64& rng) {
        ASSERT_EQ(DBrescount(res), count);
        ASSERT_EQ(DBrescolumns(res), kColumns);
        std::vector<int> cells(static_cast<size_t>(count) * kColumns);
        for (size_t i = 0; i < cells.size(); i++) cells[i] = static_cast<int>(i);
        std::shuffle(cells.begin(), cells.end(), rng);
        for (int i : cells) {
            const int k = i / kColumns, c = i % kColumns;
            const std::string& want = rows_[static_cast<size_t>(first + k)].cells[static_cast<size_t>(c)];
            const char* raw = DBresrawvalue(res, k, c);
            ASSERT_EQ(tarvel_test::Hex(std::string(raw, kTypes[c] == '0' ? strlen(raw) : want.size())),
                      tarvel_test::Hex(want))
                << "row " << k << ", column " << c;
            ASSERT_EQ(std::string(DBresvalue(res, k, c)),
                      tarvel_test::LiteralValueText(kTypes[c], want.data()))
                << "row " << k << ", column " << c;
        }
    }

    std::string Reply(const std::string& sql, int literal) {
        const tarvel_test::Compiled c = tarvel_test::Compile(sql + ";");
        EXPECT_EQ(c.ok, 1) << sql << ": " << c.error;
        SELECT_LiteralPaths = literal;
        tarvel_test::Reply r = tarvel_test::Send(conn_->Conn_Id, c.bytes);
        SELECT_LiteralPaths = 0;
        return r.raw;
    }

    std::vector<Row> rows_;
    const int32_t saved_limit_ = Result_MemLimit;
};

TEST_F(Readback, ResultsStayWholeWhateverRequestsComeAfter) {
    std::mt19937_64 rng(26);
    const int n = 3000;
    ASSERT_NO_FATAL_FAILURE(Fill(n, rng));

    DBRESULT* big = DBexec(conn_, "SELECT * FROM TT ORDER BY ID");
    ASSERT_EQ(DBresstatus(big), DB_TUPLES_OK) << big->message;
    // Its reply was large enough to be taken over from the engine.
    EXPECT_EQ(DB_ResultBuffer.data, nullptr);
    DBRESULT* small = DBexec(conn_, "SELECT * FROM TT WHERE ID = 7");
    ASSERT_EQ(DBresstatus(small), DB_TUPLES_OK) << small->message;
    EXPECT_NE(DB_ResultBuffer.data, nullptr);
    Ok("MAX 10");
    DBRESULT* cut = DBexec(conn_, "SELECT * FROM TT ORDER BY ID DESC");
    ASSERT_EQ(DBresstatus(cut), DB_TUPLES_PARTIAL) << cut->message;
    Ok("MAX 100000");
    // Some texts are read before the later requests, and must not change.
    std::vector<std::pair<const char*, std::string>> early;
    for (int k = 0; k < n; k += 97)
        for (int c = 0; c < kColumns; c++) early.emplace_back(DBresvalue(big, k, c), DBresvalue(big, k, c));

    // Later requests: changes to the rows the results came from, other
    // large and small results, other connections and another database.
    Ok("BEGIN");
    Ok("UPDATE TT SET NAME = 'changed', VV = 1.5, BB = 'xyz' WHERE ID < 2000");
    Ok("DELETE FROM TT WHERE ID >= 2500");
    Ok("INSERT INTO TT (ID, NAME) VALUES (100000, 'new')");
    DBRESULT* other = DBexec(conn_, "SELECT NAME, BB, ID FROM TT ORDER BY NAME DESC");
    EXPECT_EQ(DBresstatus(other), DB_TUPLES_OK);
    DBresfree(other);
    Ok("END");
    std::string same = "RB", second = "RB2";
    DBCONNECTION* peer = DBconnectdb(nullptr, nullptr, nullptr, same.data());
    ASSERT_EQ(DBconnstatus(peer), DBCONN_OK) << peer->message;
    DBRESULT* theirs = DBexec(peer, "SELECT * FROM TT ORDER BY VV");
    EXPECT_EQ(DBresstatus(theirs), DB_TUPLES_OK);
    EXPECT_EQ(DBrescount(theirs), 2501);
    DBCONNECTION* elsewhere = DBcreatedb(nullptr, nullptr, nullptr, second.data());
    ASSERT_EQ(DBconnstatus(elsewhere), DBCONN_OK) << elsewhere->message;
    DBresfree(DBexec(elsewhere, "CREATE TABLE UU (AA INTEGER, BB CHARACTER(30))"));
    DBresfree(DBexec(elsewhere, "BEGIN"));
    for (int i = 0; i < 500; i++)
        DBresfree(DBexec(elsewhere, "INSERT INTO UU VALUES (1, 'abcdefghijklmnopqrstuvwxyz')"));
    DBresfree(DBexec(elsewhere, "END"));
    DBRESULT* u = DBexec(elsewhere, "SELECT * FROM UU");
    EXPECT_EQ(DBrescount(u), 500);
    DBresfree(theirs);
    Ok("DROP TABLE TT");

    for (const auto& [text, copy] : early) ASSERT_EQ(std::string(text), copy);
    ASSERT_NO_FATAL_FAILURE(Expect(big, 0, n, rng));
    std::vector<Row> desc(rows_.rbegin(), rows_.rbegin() + 10);
    rows_.insert(rows_.end(), desc.begin(), desc.end());
    ASSERT_NO_FATAL_FAILURE(Expect(cut, n, 10, rng));
    ASSERT_NO_FATAL_FAILURE(Expect(small, 7, 1, rng));
    EXPECT_STREQ(DBresvalue(u, 499, 1), "abcdefghijklmnopqrstuvwxyz    ");
    DBresfree(big);
    DBresfree(small);
    DBresfree(cut);
    DBresfree(u);
}

// The random selects that the cases below compare, made once from one seed
// (the same in every case): a select list of every column, of two, or of a
// join; DISTINCT now and then; a WHERE and an ORDER BY or not; and now and
// then a memory limit that cuts the rows.
struct Round {
    std::string sql;
    int32_t limit;  // Result_MemLimit while it runs
};

std::vector<Round> Rounds(std::mt19937_64& rng, int32_t saved_limit) {
    const char* names[] = {"ID", "SS", "NAME", "VV", "DD", "TM", "TS", "BB"};
    std::vector<Round> rounds;
    for (int round = 0; round < 120; round++) {
        std::string list = "*";
        if (round % 3 == 1) list = std::string(names[rng() % 8]) + ", " + names[rng() % 8];
        if (round % 3 == 2) list = "X.*, Y.NAME";
        std::string sql = "SELECT " + std::string(round % 7 == 0 ? "DISTINCT " : "") + list;
        sql += round % 3 == 2 ? " FROM TT X, TT Y WHERE X.ID = Y.SS" : " FROM TT";
        if (round % 3 != 2 && rng() % 2) sql += " WHERE ID < " + std::to_string(rng() % 450);
        if (rng() % 3) {
            const char* key = names[rng() % 8];
            sql +=
                std::string(" ORDER BY ") + (round % 3 == 2 ? "X." : "") + key + (rng() % 2 ? " DESC" : "");
        }
        // Now and then the memory cut falls inside the rows.
        const int32_t limit = rng() % 4 == 0 ? 50500 + static_cast<int32_t>(rng() % 60000) : saved_limit;
        rounds.push_back({sql, limit});
    }
    return rounds;
}

// Each case runs a third of the rounds (the cases run side by side), dealt
// out so that each meets every kind of select as often as the others, and
// some of the cuts. The reply bytes and every text of the fast paths are
// those of the literal ones and of the formatting rule.
class ReadbackRounds : public Readback, public ::testing::WithParamInterface<int> {};

TEST_P(ReadbackRounds, FastAndLiteralPathsGiveTheSameRepliesAndTexts) {
    std::mt19937_64 rng(2026);
    ASSERT_NO_FATAL_FAILURE(Fill(400, rng));
    Ok("BEGIN");
    Ok("UPDATE TT SET NAME = 'upd   ' WHERE ID < 40");
    Ok("END");
    const std::vector<Round> rounds = Rounds(rng, saved_limit_);
    int cuts = 0;
    for (size_t i = 0; i < rounds.size(); i++) {
        if ((i % 3 + 2 * (i / 3)) % 3 != size_t(GetParam())) continue;
        const std::string& sql = rounds[i].sql;
        Result_MemLimit = rounds[i].limit;
        const std::string literal = Reply(sql, 1);
        ASSERT_EQ(tarvel_test::Hex(Reply(sql, 0)), tarvel_test::Hex(literal)) << sql;
        cuts += literal[0] == DBRS_RowsPartial ? 1 : 0;

        SELECT_LiteralPaths = 1;
        DBTEXT_Literal = 1;
        DBRESULT* slow = DBexec(conn_, sql.c_str());
        SELECT_LiteralPaths = 0;
        DBTEXT_Literal = 0;
        DBRESULT* fast = DBexec(conn_, sql.c_str());
        ASSERT_EQ(DBresstatus(fast), DBresstatus(slow)) << sql << ": " << fast->message;
        ASSERT_EQ(DBrescount(fast), DBrescount(slow)) << sql;
        ASSERT_EQ(DBrescolumns(fast), DBrescolumns(slow)) << sql;
        for (int k = 0; k < DBrescount(fast); k++) {
            for (int c = 0; c < DBrescolumns(fast); c++) {
                const char type = fast->rows.types[c];
                const std::string text = DBresvalue(fast, k, c);
                ASSERT_EQ(text, DBresvalue(slow, k, c)) << sql << ": row " << k << ", column " << c;
                ASSERT_EQ(text, tarvel_test::LiteralValueText(type, DBresrawvalue(fast, k, c)))
                    << sql << ": row " << k << ", column " << c;
            }
        }
        DBresfree(slow);
        DBresfree(fast);
    }
    EXPECT_GE(cuts, 2);
}

INSTANTIATE_TEST_SUITE_P(Thirds, ReadbackRounds, ::testing::Range(0, 3));

}  // namespace
