// Whether the redo log can carry a transaction: the watch over what a
// change of a secure table reads, and the rule of what a replay rebuilds.
#include "engine/files/replayable.h"

int REPLAY_Watching = 0;

namespace {

// Set during a watch when something read is not what a replay finds.
int g_inexact = 0;

}  // namespace

void REPLAY_WatchBegin(void) {
    REPLAY_Watching = 1;
    g_inexact = 0;
}

int REPLAY_WatchEnd(void) {
    REPLAY_Watching = 0;
    const int inexact = g_inexact;
    g_inexact = 0;
    return inexact;
}

void REPLAY_NoteRead(const TABLE* table) {
    if (REPLAY_Watching && table != nullptr && !REPLAY_Rebuilds(table)) g_inexact = 1;
}

void REPLAY_NoteChoice(void) {
    if (REPLAY_Watching) g_inexact = 1;
}

int REPLAY_Rebuilds(const TABLE* table) {
    if (table->secure == '1') return 1;
    if (table->is_static == '1') return table->loaded == '1' && table->store.unsaved == 0 ? 1 : 0;
    return STORE_IsEmpty(&table->store);
}

int REPLAY_Replaying(const CONNECTION* c) {
    return Redo_Replaying == 1 || (c->db >= 0 && DB_Get(c->db)->replaying == '1') ? 1 : 0;
}

int REPLAY_EndSaves(const CONNECTION* c) {
    if (c->db < 0 || REPLAY_Replaying(c)) return 0;
    return c->redo_inexact == '1' || DB_Get(c->db)->redo_unlogged == '1' ? 1 : 0;
}
