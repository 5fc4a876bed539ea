// diffrun: one segment of a random statement stream, run against the engine
// it is linked with, every reply written out byte for byte. The stream is a
// pure function of the seed, so two builds (this tree and an earlier commit,
// scripts/diffrun builds both) that run the same seed segment by segment in
// one data root must write the same bytes; a difference is a change of
// answer. A segment is one process: the engine starts (loading the data
// files and replaying the redo log that the segments before it left), runs
// its transactions and ends through the exit handler, which saves the
// static tables. Each segment first lists the files the one before left,
// each with a digest of its bytes.
//
//   diffrun SEED SEGMENT          (TARVEL_PATH names the data root)
//
// The stream: one or two tables of random attribute types whose values come
// from small domains (many ties) or wide ones, ordinary and unique indexes
// of one and two attributes, rows entered in bulk so that indexes span many
// blocks, then transactions of INSERT, INSERT STD, INSERT LOAD, UPDATE,
// UPDATE STD, DELETE, DELETE STD and SELECT (conditions with IN lists of a
// few values up to thousands and of subselects, and joins of a table with
// itself restricted by IN) that change rows several times,
// ending in END or ABORT, with SAVE DATABASE between them (DIFFRUN_LOAD=0
// in the environment leaves INSERT LOAD out; DIFFRUN_LONGTEXT=1 adds to
// every table a unique text key whose values share their first 15
// characters). DIFFRUN_CRASH=1 kills most segments with SIGKILL before a
// statement of their own choosing, so the next segment starts from what
// was acknowledged and replays the logs (the statements drawn stay those
// of the stream without kills). DIFFRUN_DBS=N (2 to 9) spreads the
// transactions over N databases of the same tables (DR, DR1, ...); a
// segment connects only to those its transactions use, so a start-up
// recovers several databases, some of which the segment never opens.
// Only the client's public interface and its compiler are used, which
// every commit of the tree has.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "client/client.h"
#include "client/compile.h"
#include "differential/values.h"
#include "engine/codes.h"
#include "foundation/mem.h"

namespace {

using tarvel_values::Attr;
using tarvel_values::kChars;
using tarvel_values::Literal;

struct Table {
    std::string name;
    std::vector<Attr> attrs;
};

// A small generator of its own, so that the stream does not depend on the
// standard library's distributions.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    int Pick(int n) { return n <= 1 ? 0 : static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
};

// One statement of the stream: SQL text, or a STD request (command, table,
// one value per attribute, optional WHERE text).
struct Stmt {
    Stmt() = default;
    explicit Stmt(std::string text) : sql(std::move(text)) {}

    std::string sql;
    char std_cmd = 0;
    const Table* table = nullptr;
    std::vector<int> values;
    std::string where;
    int db = 0;  // which database (DIFFRUN_DBS)
};

bool EnvIs(const char* name, const char* value) {
    const char* v = getenv(name);
    return v != nullptr && strcmp(v, value) == 0;
}

// The number of databases of the stream (DIFFRUN_DBS, 1 when unset).
int DatabaseCount() {
    const char* v = getenv("DIFFRUN_DBS");
    const int n = v != nullptr ? atoi(v) : 1;
    return n < 1 ? 1 : n > 9 ? 9 : n;
}

std::string DatabaseName(int db) { return db == 0 ? "DR" : "DR" + std::to_string(db); }

class Stream {
   public:
    Stream(uint64_t seed) : rng_(seed) { MakeSchema(); }

    // The statements of segment seg (the ones before it are generated and
    // dropped, so that every segment's draws are the same in every build).
    std::vector<Stmt> Segment(int seg) {
        std::vector<Stmt> out;
        for (int s = 0; s <= seg; s++) {
            out.clear();
            Generate(s, &out);
        }
        return out;
    }

    std::vector<Table> tables;
    std::vector<std::string> setup;

   private:
    Rng rng_;
    // DIFFRUN_LOAD=0 leaves INSERT LOAD out (the same draws are made).
    const bool loads_ = getenv("DIFFRUN_LOAD") == nullptr || strcmp(getenv("DIFFRUN_LOAD"), "0") != 0;
    // DIFFRUN_LONGTEXT=1 gives every table a CHARACTER(20) attribute first,
    // of texts that share their first 15 characters, under a unique index:
    // buckets of its key hash that hold hundreds of rows.
    const bool long_text_ = EnvIs("DIFFRUN_LONGTEXT", "1");
    // With kills, most tables are secure, so that there are logs to replay
    // (the same draw is made either way).
    const bool crash_ = EnvIs("DIFFRUN_CRASH", "1");
    const int dbs_ = DatabaseCount();

    void MakeSchema() {
        const int ntables = 1 + rng_.Pick(2);
        for (int t = 0; t < ntables; t++) {
            Table tb;
            tb.name = "T" + std::to_string(t);
            if (long_text_) tb.attrs.push_back(Attr{"KL", DBTK_CHARACTER, 20, 4000});
            const int nattrs = 2 + rng_.Pick(4);
            for (int i = 0; i < nattrs; i++) {
                Attr a;
                a.type = tarvel_values::kTypes[rng_.Pick(8)];
                a.name = std::string("K") + tarvel_values::TypeName(a.type)[0] + std::to_string(i);
                a.size = a.type == DBTK_CHARACTER ? 1 + rng_.Pick(3)
                         : a.type == DBTK_BINARY  ? 1 + rng_.Pick(4)
                                                  : 0;
                a.domain = rng_.Chance(50) ? 3 + rng_.Pick(6) : tarvel_values::WideDomain(a.type, a.size);
                tb.attrs.push_back(a);
            }
            std::string sql = "CREATE TABLE " + tb.name + " (";
            for (size_t i = 0; i < tb.attrs.size(); i++) {
                const Attr& a = tb.attrs[i];
                sql += (i ? ", " : "") + a.name + " " + tarvel_values::Declared(a);
            }
            setup.push_back(sql + ")");
            // Unique indexes first: they need an empty table.
            if (long_text_) setup.push_back("CREATE UNIQUE INDEX UL" + tb.name + " ON " + tb.name + " (KL)");
            const int nunique = rng_.Pick(3);
            for (int u = 0; u < nunique; u++)
                setup.push_back(IndexSql(tb, "UNIQUE INDEX U" + tb.name + std::to_string(u)));
            const int nindex = 1 + rng_.Pick(4);
            for (int x = 0; x < nindex; x++)
                setup.push_back(IndexSql(tb, "INDEX X" + tb.name + std::to_string(x)));
            setup.push_back("SET TABLE " + tb.name + (rng_.Chance(crash_ ? 70 : 30) ? " SECURE" : " STATIC"));
            tables.push_back(tb);
        }
    }

    std::string IndexSql(const Table& tb, const std::string& what) {
        const int first = rng_.Pick(static_cast<int>(tb.attrs.size()));
        std::string cols = tb.attrs[size_t(first)].name;
        if (rng_.Chance(40)) {
            int second = rng_.Pick(static_cast<int>(tb.attrs.size()));
            if (second != first) cols += ", " + tb.attrs[size_t(second)].name;
        }
        return "CREATE " + what + " ON " + tb.name + " (" + cols + ")";
    }

    const Table& AnyTable() { return tables[size_t(rng_.Pick(static_cast<int>(tables.size())))]; }
    const Attr& AnyAttr(const Table& t) {
        return t.attrs[size_t(rng_.Pick(static_cast<int>(t.attrs.size())))];
    }
    int AnyValue(const Attr& a) { return rng_.Pick(a.domain); }

    std::string Condition(const Table& t, int depth = 0) {
        const Attr& a = AnyAttr(t);
        static const char* ops[] = {"<", ">", "<=", ">=", "=", "<>"};
        std::string c;
        switch (rng_.Pick(10)) {
            case 0:
                // IN lists of two values, of up to 40, now and then of thousands, and of a
                // subselect's values.
                switch (rng_.Pick(10)) {
                    case 0:
                        c = a.name + " IN (SELECT " + a.name + " FROM " + t.name + " WHERE " +
                            Condition(t, 1) + ")";
                        break;
                    case 1:
                    case 2:
                    case 3:
                    case 4: c = a.name + " IN (" + InValues(a, 2) + ")"; break;
                    case 9: c = a.name + " IN (" + InValues(a, 100 + rng_.Pick(3000)) + ")"; break;
                    default: c = a.name + " IN (" + InValues(a, 1 + rng_.Pick(40)) + ")"; break;
                }
                break;
            case 1:
                c = a.name + " BETWEEN " + Literal(a, AnyValue(a)) + " AND " + Literal(a, AnyValue(a));
                break;
            case 2:
                if (a.type == DBTK_CHARACTER) {
                    c = a.name + " LIKE '" + std::string(1, kChars[rng_.Pick(8)]) + "%'";
                    break;
                }
                [[fallthrough]];
            default: c = a.name + " " + ops[rng_.Pick(6)] + " " + Literal(a, AnyValue(a)); break;
        }
        if (depth == 0 && rng_.Chance(25)) c += (rng_.Chance(50) ? " AND " : " OR ") + Condition(t, 1);
        return c;
    }

    // n values of the attribute's domain, separated by commas.
    std::string InValues(const Attr& a, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += (i ? ", " : "") + Literal(a, AnyValue(a));
        return s;
    }

    std::string Values(const Table& t, std::vector<int>* vals) {
        std::string s;
        for (size_t i = 0; i < t.attrs.size(); i++) {
            int k = AnyValue(t.attrs[i]);
            if (vals) vals->push_back(k);
            s += (i ? ", " : "") + Literal(t.attrs[i], k);
        }
        return s;
    }

    void Insert(const Table& t, std::vector<Stmt>* out, int load_percent) {
        Stmt st;
        st.table = &t;
        const int r = rng_.Pick(100);
        if (r < load_percent && loads_) {
            st.std_cmd = DBCMD_InsertLoad;
            Values(t, &st.values);
        } else if (r < 50) {
            st.std_cmd = DBCMD_StdInsert;
            Values(t, &st.values);
        } else {
            st.sql = "INSERT INTO " + t.name + " VALUES (" + Values(t, nullptr) + ")";
        }
        out->push_back(st);
    }

    void Change(std::vector<Stmt>* out) {
        const Table& t = AnyTable();
        Stmt st;
        st.table = &t;
        const int r = rng_.Pick(100);
        std::string where = rng_.Chance(80) ? Condition(t) : "";
        if (r < 30) {
            Insert(t, out, 4);
            return;
        }
        if (r < 55) {
            const Attr& a = AnyAttr(t);
            st.sql = "UPDATE " + t.name + " SET " + a.name + " = " + Literal(a, AnyValue(a));
            if (rng_.Chance(40)) {
                const Attr& b = AnyAttr(t);
                st.sql += ", " + b.name + " = " + Literal(b, AnyValue(b));
            }
            if (!where.empty()) st.sql += " WHERE " + where;
        } else if (r < 65) {
            st.std_cmd = DBCMD_StdUpdate;
            Values(t, &st.values);
            st.where = where.empty() ? "" : "WHERE " + where;
        } else if (r < 80) {
            st.sql = "DELETE FROM " + t.name + (where.empty() ? "" : " WHERE " + where);
        } else if (r < 82) {
            st.std_cmd = DBCMD_StdDelete;
        } else if (r < 87) {
            st.sql = "SELECT COUNT(*) FROM " + t.name + (where.empty() ? "" : " WHERE " + where);
        } else if (r < 90) {
            // The table joined with itself, the second position restricted by an IN list.
            const Attr& x = AnyAttr(t);
            const Attr& y = AnyAttr(t);
            st.sql = "SELECT COUNT(*) FROM " + t.name + " A, " + t.name + " B WHERE A." + x.name + " = B." +
                     x.name + " AND B." + y.name + " IN (" + InValues(y, 1 + rng_.Pick(20)) + ")" +
                     (rng_.Chance(50) ? " AND " + Condition(t, 1) : "");
        } else {
            st.sql = "SELECT * FROM " + t.name + " WHERE " + Condition(t);
        }
        out->push_back(st);
    }

    void Generate(int seg, std::vector<Stmt>* out) {
        const int transactions = 2 + rng_.Pick(5);
        for (int tx = 0; tx < transactions; tx++) {
            const size_t first = out->size();
            out->push_back(Stmt{"BEGIN"});
            if (rng_.Chance(seg == 0 ? 70 : 15)) {
                // Rows in bulk, so that indexes span many blocks.
                const Table& t = AnyTable();
                const int n = 200 + rng_.Pick(2300);
                for (int i = 0; i < n; i++) Insert(t, out, 2);
            }
            const int n = 1 + rng_.Pick(12);
            for (int i = 0; i < n; i++) Change(out);
            out->push_back(Stmt{rng_.Chance(80) ? "END" : "ABORT"});
            for (const Table& t : tables)
                if (rng_.Chance(30)) out->push_back(Stmt{"SELECT COUNT(*) FROM " + t.name});
            if (rng_.Chance(15)) out->push_back(Stmt{"SAVE DATABASE"});
            // With one database no draw is made, so its streams stay as they were.
            const int db = dbs_ > 1 ? rng_.Pick(dbs_) : 0;
            for (size_t i = first; i < out->size(); i++) (*out)[i].db = db;
        }
    }
};

// The request of a STD statement in the query buffer; 0 when its WHERE text
// does not compile.
int BuildStd(const Stmt& st, char* err) {
    DBquery_reset();
    DBquery_addcmd(st.std_cmd);
    DBquery_addtokname(DBTK_Name, st.table->name.c_str());
    if (st.std_cmd == DBCMD_StdDelete) {
        DBquery_addtok(DBTK_End);
        return 1;
    }
    for (size_t i = 0; i < st.table->attrs.size(); i++) {
        const Attr& a = st.table->attrs[i];
        std::string b = tarvel_values::Bytes(a, st.values[i]);
        DBquery_addtokdata(a.type, b.data(), static_cast<int>(b.size()));
    }
    if (!st.where.empty()) {
        std::vector<char> w(st.where.begin(), st.where.end());
        w.push_back('\0');
        return DBquery_addwhere(w.data(), err);
    }
    DBquery_addtok(DBTK_End);
    return 1;
}

std::string Describe(const Stmt& st) {
    if (st.std_cmd == 0) return st.sql;
    std::string s = std::string("STD ") + st.std_cmd + " " + st.table->name;
    for (size_t i = 0; i < st.values.size(); i++) s += " " + Literal(st.table->attrs[i], st.values[i]);
    if (!st.where.empty()) s += " " + st.where;
    return s;
}

// The reply bytes, printable ASCII as it is, the rest escaped.
void PrintReply(const char* bytes, int n) {
    for (int i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\')
            putchar(c);
        else
            printf("\\x%02x", c);
    }
    putchar('\n');
}

int Run(DBCONNECTION* conn, const Stmt& st, const std::string& label) {
    static char err[SQL_ERRTEXT];
    err[0] = '\0';
    int ok;
    if (st.std_cmd != 0) {
        ok = BuildStd(st, err);
    } else {
        std::vector<char> text(st.sql.begin(), st.sql.end());
        text.push_back(';');
        text.push_back('\0');
        DBquery_reset();
        ok = SQL_ParseCommand(text.data(), err);
    }
    printf("%s %s\n  -> ", label.c_str(), Describe(st).c_str());
    if (!ok) {
        printf("(does not compile) %s\n", err);
        fflush(stdout);
        return 0;
    }
    fflush(stdout);
    if (!DBsend(conn)) {
        printf("(send failed)\n");
        return 0;
    }
    static char small[1 << 16];
    char* large = nullptr;
    int len = 0, largelen = 0;
    if (!DBrecv(conn, small, sizeof small, &len, &large, &largelen)) {
        printf("(no reply)\n");
        return 0;
    }
    if (large != nullptr)
        PrintReply(large, largelen);
    else
        PrintReply(small, len);
    if (large != nullptr) MEM_Free(large);
    fflush(stdout);
    return 1;
}

}  // namespace

// Every file under the data root (names from the root, in name order) with
// its size and a digest of its bytes: the files the segment before left.
// Lock files are left out: they are empty, only the kernel's lock on them
// means anything, and a tree from before they existed has none.
void PrintFiles() {
    const char* root = getenv("TARVEL_PATH");
    if (root == nullptr) return;
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() != ".lock") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
        printf("file %s %zu %016llx\n", std::filesystem::relative(f, root).c_str(), bytes.size(),
               static_cast<unsigned long long>(h));
    }
}

// With DIFFRUN_CRASH=1: the statement before which the segment is killed,
// -1 for none. Drawn apart from the stream, so the stream stays the same.
long CrashPoint(uint64_t seed, int seg, size_t statements) {
    if (!EnvIs("DIFFRUN_CRASH", "1")) return -1;
    Rng r(seed * 1000003ull + uint64_t(seg) * 7919ull + 17);
    if (!r.Chance(60)) return -1;
    return r.Pick(static_cast<int>(statements) + 1);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: diffrun SEED SEGMENT\n");
        return 2;
    }
    const uint64_t seed = strtoull(argv[1], nullptr, 10);
    const int seg = atoi(argv[2]);
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    PrintFiles();
    fflush(stdout);
    if (seg < 0) return 0;
    if (!Tarvel1_Init("DIFFRUN", "")) return 1;
    Stream stream(seed);
    const int dbs = DatabaseCount();
    std::vector<DBCONNECTION*> conns(size_t(dbs), nullptr);
    auto connect = [&](int db) {
        std::string name = DatabaseName(db);
        conns[size_t(db)] = DBconnect(nullptr, nullptr, nullptr, seg == 0 ? 1 : 0, name.data());
        if (dbs == 1)
            printf("segment %d: connect %d\n", seg, DBconnstatus(conns[0]));
        else
            printf("segment %d: connect %s %d\n", seg, name.c_str(), DBconnstatus(conns[size_t(db)]));
    };
    // One database is opened at once; of several, each when a transaction
    // first uses it (all of them while the first segment makes them).
    if (dbs == 1 || seg == 0)
        for (int db = 0; db < dbs; db++) connect(db);
    if (seg == 0)
        for (int db = 0; db < dbs; db++)
            for (size_t i = 0; i < stream.setup.size(); i++)
                Run(conns[size_t(db)], Stmt{stream.setup[i]},
                    (dbs == 1 ? "" : DatabaseName(db) + ".") + "setup." + std::to_string(i));
    const std::vector<Stmt> stmts = stream.Segment(seg);
    const long crash = CrashPoint(seed, seg, stmts.size());
    for (size_t i = 0; i < stmts.size(); i++) {
        if (long(i) == crash) break;
        const int db = stmts[i].db;
        if (conns[size_t(db)] == nullptr) connect(db);
        Run(conns[size_t(db)], stmts[i],
            (dbs == 1 ? "" : DatabaseName(db) + ".") + std::to_string(seg) + "." + std::to_string(i));
    }
    fflush(stdout);
    if (crash >= 0) {
        // A crash: no exit path runs, nothing is saved on the way out.
        printf("segment %d: killed before statement %ld\n", seg, crash);
        fflush(stdout);
        kill(getpid(), SIGKILL);
    }
    return 0;
}
