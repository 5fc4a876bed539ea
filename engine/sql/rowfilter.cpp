// Deferred row lists: the conditions they carry, asking them about a row,
// and making their entries (see rowfilter.h).
#include "engine/sql/rowfilter.h"

#include <cassert>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/codes.h"
#include "engine/store/store.h"
#include "engine/values/compare.h"

namespace {

enum : char {
    STEP_COMPARE = 'c',  // pushes "row value op constant"
    STEP_AND = '&',      // pops two, pushes both
    STEP_NOT = '!',      // negates the top
};

struct FILTERSTEP {
    char kind;
    char op;      // STEP_COMPARE: the CmpValues operator
    char type;    // STEP_COMPARE: the attribute's type
    int32_t off;  // STEP_COMPARE: the attribute's offset in the row
    int32_t at;   // STEP_COMPARE: the constant's place in `values`
};

}  // namespace

struct ROWFILTER {
    STORE* store;
    int32_t ts;
    int32_t nsteps;
    FILTERSTEP steps[ROWFILTER_MAXSTEPS];
    int32_t nvalues;
    char* values;  // the constants, each in the attribute's row layout
    // The answers given so far, two bits per row id (asked, holds), made at
    // the first question for the store's ids then: a list is asked about
    // the same rows once per combination they take part in.
    uint64_t* answers;
    int32_t answered_ids;
};

namespace {

// Bytes of a constant in the row layout of its type.
int32_t ValueSize(char type, const void* value) {
    switch (type) {
        case DBTK_CHARACTER: return static_cast<int32_t>(strlen(static_cast<const char*>(value))) + 1;
        case DBTK_BINARY: {
            int16_t n;
            memcpy(&n, value, 2);
            return 2 + (n > 0 ? n : 0);
        }
        default: return get_typesize(type, 0);
    }
}

ROWFILTER* Make(STORE* store, int32_t ts, int32_t nvalues) {
    ROWFILTER* f = static_cast<ROWFILTER*>(MEM_Malloc(sizeof(ROWFILTER)));
    f->store = store;
    f->ts = ts;
    f->nsteps = 0;
    f->nvalues = nvalues;
    f->values = static_cast<char*>(MEM_Malloc(static_cast<size_t>(nvalues > 0 ? nvalues : 1)));
    f->answers = nullptr;
    f->answered_ids = 0;
    return f;
}

// Appends a comparison step whose constant goes at byte `at` of f's values.
void AddCompare(ROWFILTER* f, const ATTRIB* attrib, char op, const void* value, int32_t at, int32_t size) {
    assert(f->nsteps < ROWFILTER_MAXSTEPS && at + size <= f->nvalues);
    memcpy(f->values + at, value, static_cast<size_t>(size));
    f->steps[f->nsteps++] = FILTERSTEP{STEP_COMPARE, op, attrib->type, attrib->offset, at};
}

// Appends a's steps to f, a's constants going from byte `at` on.
void AddSteps(ROWFILTER* f, const ROWFILTER* a, int32_t at) {
    memcpy(f->values + at, a->values, static_cast<size_t>(a->nvalues));
    for (int32_t i = 0; i < a->nsteps; i++) {
        FILTERSTEP s = a->steps[i];
        if (s.kind == STEP_COMPARE) s.at += at;
        f->steps[f->nsteps++] = s;
    }
}

inline bool StepHolds(const ROWFILTER* f, const FILTERSTEP& s, const char* row) {
    return CmpValues(s.op, s.type, row + s.off, f->values + s.at) != 0;
}

// The condition for a row's data.
bool Eval(const ROWFILTER* f, const char* row) {
    if (f->nsteps == 1) return StepHolds(f, f->steps[0], row);
    bool stack[ROWFILTER_MAXSTEPS];
    int32_t sp = 0;
    for (int32_t i = 0; i < f->nsteps; i++) {
        const FILTERSTEP& s = f->steps[i];
        switch (s.kind) {
            case STEP_COMPARE: stack[sp++] = StepHolds(f, s, row); break;
            case STEP_AND:
                sp--;
                stack[sp - 1] = stack[sp - 1] && stack[sp];
                break;
            default: stack[sp - 1] = !stack[sp - 1]; break;
        }
    }
    assert(sp == 1);
    return stack[0];
}

// Calls take(row) for each row the scan yields, in scan order, for which
// the condition holds, until take gives false. A single comparison, the
// commonest condition, is made without the step loop.
template <class Take>
void Scan(const ROWFILTER* f, Take take) {
    STORE* s = f->store;
    STORE_SetCursor(s, s->head);
    if (f->nsteps == 1) {
        const FILTERSTEP st = f->steps[0];
        const char* value = f->values + st.at;
        for (int32_t r = STORE_NextIdx(s, f->ts); r != -1; r = STORE_NextIdx(s, f->ts))
            if (CmpValues(st.op, st.type, STORE_Data(s, r) + st.off, value) && !take(r)) return;
        return;
    }
    for (int32_t r = STORE_NextIdx(s, f->ts); r != -1; r = STORE_NextIdx(s, f->ts))
        if (Eval(f, STORE_Data(s, r)) && !take(r)) return;
}

}  // namespace

ROWFILTER* ROWFILTER_Compare(STORE* store, int32_t timestamp, const ATTRIB* attrib, char op,
                             const void* value) {
    const int32_t size = ValueSize(attrib->type, value);
    ROWFILTER* f = Make(store, timestamp, size);
    AddCompare(f, attrib, op, value, 0, size);
    return f;
}

ROWFILTER* ROWFILTER_Between(STORE* store, int32_t timestamp, const ATTRIB* attrib, const void* low,
                             const void* high) {
    const int32_t nlow = ValueSize(attrib->type, low);
    const int32_t nhigh = ValueSize(attrib->type, high);
    ROWFILTER* f = Make(store, timestamp, nlow + nhigh);
    AddCompare(f, attrib, DBTK_GE, low, 0, nlow);
    AddCompare(f, attrib, DBTK_LE, high, nlow, nhigh);
    f->steps[f->nsteps++] = FILTERSTEP{STEP_AND, 0, 0, 0, 0};
    return f;
}

ROWFILTER* ROWFILTER_And(const ROWFILTER* a, const ROWFILTER* b) {
    assert(a->store == b->store && a->ts == b->ts);
    if (a->nsteps + b->nsteps + 1 > ROWFILTER_MAXSTEPS) return nullptr;
    ROWFILTER* f = Make(a->store, a->ts, a->nvalues + b->nvalues);
    AddSteps(f, a, 0);
    AddSteps(f, b, a->nvalues);
    f->steps[f->nsteps++] = FILTERSTEP{STEP_AND, 0, 0, 0, 0};
    return f;
}

ROWFILTER* ROWFILTER_Not(const ROWFILTER* a) {
    if (a->nsteps + 1 > ROWFILTER_MAXSTEPS) return nullptr;
    ROWFILTER* f = ROWFILTER_Copy(a);
    f->steps[f->nsteps++] = FILTERSTEP{STEP_NOT, 0, 0, 0, 0};
    return f;
}

ROWFILTER* ROWFILTER_Copy(const ROWFILTER* a) {
    ROWFILTER* f = Make(a->store, a->ts, a->nvalues);
    AddSteps(f, a, 0);
    return f;
}

void ROWFILTER_Free(ROWFILTER* f) {
    if (f == nullptr) return;
    MEM_Free(f->values);
    MEM_Free(f->answers);
    MEM_Free(f);
}

bool ROWFILTER_Holds(ROWFILTER* f, int32_t row_id) {
    if (row_id < 0 || row_id >= f->store->used) return false;
    if (f->answers == nullptr) {
        f->answered_ids = f->store->used;
        const size_t words = (static_cast<size_t>(f->answered_ids) + 31) / 32;
        f->answers = static_cast<uint64_t*>(MEM_Malloc(sizeof(uint64_t) * words));
        memset(f->answers, 0, sizeof(uint64_t) * words);
    }
    const bool known = row_id < f->answered_ids;
    uint64_t* word = &f->answers[known ? row_id >> 5 : 0];
    const int shift = (row_id & 31) * 2;
    if (known && ((*word >> shift) & 2) != 0) return ((*word >> shift) & 1) != 0;
    const bool holds = STORE_Yields(f->store, row_id, f->ts) && Eval(f, STORE_Data(f->store, row_id));
    if (known) *word |= uint64_t{holds ? 3u : 2u} << shift;
    return holds;
}

int32_t ROWFILTER_First(const ROWFILTER* f) {
    int32_t first = -1;
    Scan(f, [&first](int32_t r) {
        first = r;
        return false;
    });
    return first;
}

void ROWLIST_Defer(ROWLIST* l, ROWFILTER* f) {
    assert(l->ids.count == 0 && !l->has_all && l->filter == nullptr);
    l->filter = f;
}

void ROWLIST_MakeDeferred(ROWLIST* l) {
    ROWFILTER* f = l->filter;
    l->filter = nullptr;
    Scan(f, [l](int32_t r) {
        ROWLIST_Add(l, r);
        return true;
    });
    ROWFILTER_Free(f);
}
