// Fuzz target: the files read at start-up (definition files, table data and
// index files, redo logs). An input is a sequence of parts; each part is a
// file: its path below the data root on the first line, its bytes after
// the newline (a saved data root, one file per part). For each input the
// data root is emptied and filled with the files, then a child process
// starts the engine on it, connects to every database (loading its static
// tables), reads every table whole and in the order of each attribute, and
// ends through exit(), which saves what was loaded.
//
// Start-up may refuse a file by ending the process after a message: that
// is a normal outcome. A signal, a sanitizer report, an immediate exit, an
// exit without a message, or an exit while statements run after start-up
// is a finding.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client.h"
#include "engine/engine.h"
#include "fuzz/common/harness.h"

namespace {

constexpr unsigned kChildSeconds = 20;
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void Connect(int conn, const char* db) {
    DBquery_reset();
    DBquery_addcmd(DBCMD_Connect);
    DBquery_addtokname(DBTK_Name, db);
    process_sql(conn, DB_QueryBuffer.data, DB_QueryBuffer.used);
    DBresult_reset();
}

void ReadTables(int slot) {
    DATABASE* db = DB_Get(slot);
    char name[DB_NAMESIZE];
    snprintf(name, sizeof name, "%s", db->name);
    Connect(1, name);
    std::vector<std::string> statements;
    for (int32_t t = 0; t < db->tables.count; t++) {
        IDXARRAY_ENTRY* te = IDXARRAY_Get(&db->tables, t);
        if (te == nullptr || te->name[0] == '\0') continue;
        const std::string table = te->name;
        statements.push_back("SELECT * FROM " + table + ";");
        statements.push_back("SELECT COUNT(*) FROM " + table + ";");
        TABLE* tab = static_cast<TABLE*>(te->data);
        for (int32_t a = 0; a < tab->attribs.count; a++) {
            IDXARRAY_ENTRY* ae = IDXARRAY_Get(&tab->attribs, a);
            if (ae == nullptr || ae->name[0] == '\0') continue;
            const std::string attr = ae->name;
            statements.push_back("SELECT * FROM " + table + " ORDER BY " + attr + ";");
            statements.push_back("SELECT MIN(" + attr + "), MAX(" + attr + ") FROM " + table + ";");
            statements.push_back("SELECT DISTINCT " + attr + " FROM " + table + ";");
        }
    }
    // The catalogue may change under the statements (it must not); names
    // were copied first.
    for (const std::string& s : statements) fuzz::ExecAll(fuzz::Handle(1), s.c_str());
    DBquery_reset();
    DBquery_addcmd(DBCMD_Disconnect);
    process_sql(1, DB_QueryBuffer.data, DB_QueryBuffer.used);
}

void StartChild(void*) {
    signal(SIGALRM, SIG_DFL);
    alarm(kChildSeconds);
    // The engine installs its own handlers for fatal signals; the
    // sanitizers' come back once start-up has returned.
    struct sigaction saved[sizeof kFatalSignals / sizeof kFatalSignals[0]];
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; i++)
        sigaction(kFatalSignals[i], nullptr, &saved[i]);
    Tarvel1_Init("FUZZ", "");
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; i++)
        sigaction(kFatalSignals[i], &saved[i], nullptr);
    fuzz::ChildExitIsRefusal(false);
    const int count = DB_DbCount;
    for (int slot = 0; slot < count && slot < DB_DbCount; slot++) ReadTables(slot);
    // The exit list saves every database: that is the normal end.
    fuzz::ChildExitIsRefusal(true);
    fuzz::ChildExitIsNormal();
    exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DataRoot();
    fuzz::QuietMessages();
    fuzz::BeginInput();
    fuzz::ClearDataRoot();
    for (std::string_view part : fuzz::Split(data, size)) {
        const size_t nl = part.find('\n');
        if (nl == std::string_view::npos) continue;
        fuzz::WriteUnderRoot(std::string(part.substr(0, nl)), part.substr(nl + 1));
    }
    if (fuzz::RunInChild(StartChild, nullptr) == fuzz::ChildEnd::Failed)
        fuzz::Fail("start-up on these files ended abnormally");
    fuzz::EndInput();
    return 0;
}
