// ORDER BY: the exchange sort's order in n log n.
//
// The exchange sort is a fixed sequence of compare-exchanges, so rows tied on
// every key end in an order that depends only on where the rows that sort
// before and after them stand. For one class V of tied rows, at starting
// positions p1 < ... < pm, the result is that of a ring D: walk p1 .. pm;
// at pk put row pk at D's back, then turn D ck times (front to back), ck
// being the number of rows that sort before V standing strictly between pk
// and p(k+1) (between pm and the end for k = m). D read from its front is
// the class's order; the classes follow each other in key order.
//
// The turns are not made one by one: read backwards, the row put in last
// takes the free slot (k-1-ck) mod k of the ring counted from the slot after
// the previous pick, which an order-statistic tree over the free slots finds
// in log m steps. The ck come from one pass over the positions that counts,
// for each row, the rows of earlier classes before it (a Fenwick tree over
// the classes, small enough to stay in cache where classes are few).
//
// This holds when CmpData orders the keys consistently. FLOAT values compare
// with a tolerance: a chain of values each within the tolerance of the next,
// whose ends differ, or a NaN (equal to everything), orders nothing
// consistently, and such an input takes the exchange sort itself.
#include "engine/sql/orderby.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/codes.h"
#include "engine/values/compare.h"
#include "foundation/resdata_internal.h"

namespace {

struct SORTKEYS {
    const RESDATA* res;
    const int32_t* cols;
    const int32_t* dirs;
    int32_t nkeys;

    const char* cell(int32_t row, int32_t k) const { return RESDATA_Cell(res, row, cols[k]); }
    char type(int32_t k) const { return res->types[cols[k]]; }
};

// CmpData over the keys, directions applied: the first key that differs decides.
int KeyCmp(const SORTKEYS& k, int32_t a, int32_t b) {
    for (int32_t i = 0; i < k.nkeys; i++) {
        int v = CmpData(k.type(i), k.cell(a, i), k.cell(b, i));
        if (v != 0) return k.dirs[i] < 0 ? -v : v;
    }
    return 0;
}

double LoadDouble(const char* p) {
    double d;
    memcpy(&d, p, sizeof d);
    return d;
}

uint64_t Biased(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }

// A 64-bit image of a key value whose unsigned order agrees with the exact
// order: a smaller image means a smaller value. *complete tells whether equal
// images mean equal values; otherwise the values must be compared.
uint64_t KeyImage(char type, const char* p, bool* complete) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    *complete = true;
    switch (type) {
        case DBTK_SMALLINT: {
            int16_t v;
            memcpy(&v, p, 2);
            return Biased(v);
        }
        case DBTK_INTEGER: {
            int32_t v;
            memcpy(&v, p, 4);
            return Biased(v);
        }
        case DBTK_FLOAT: {
            double d = LoadDouble(p);
            if (d == 0) d = 0;  // -0.0 equals 0.0
            uint64_t b;
            memcpy(&b, &d, 8);
            return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
        }
        case DBTK_DATE: {
            int16_t y;
            memcpy(&y, p, 2);
            return static_cast<uint64_t>(y + 32768) << 16 | uint64_t{u[2]} << 8 | u[3];
        }
        case DBTK_TIME: return uint64_t{u[0]} << 16 | uint64_t{u[1]} << 8 | u[2];
        case DBTK_TIMESTAMP: {
            int16_t y;
            memcpy(&y, p, 2);
            *complete = false;  // the microseconds do not fit
            return static_cast<uint64_t>(y + 32768) << 40 | uint64_t{u[2]} << 32 | uint64_t{u[3]} << 24 |
                   uint64_t{u[4]} << 16 | uint64_t{u[5]} << 8 | u[6];
        }
        case DBTK_CHARACTER: {
            // The first eight characters as CmpStrg sees them: blank-padded,
            // signed (flipping the top bit orders signed bytes unsigned).
            uint64_t img = 0;
            bool ended = false;
            for (int i = 0; i < 8; i++) {
                if (!ended && p[i] == '\0') ended = true;
                unsigned char c = ended ? ' ' : u[i];
                img = img << 8 | static_cast<unsigned char>(c ^ 0x80);
            }
            *complete = false;
            return img;
        }
        default: {  // BINARY: length first, then the first six bytes
            int16_t n;
            memcpy(&n, p, 2);
            if (n < 0) n = 0;
            uint64_t img = static_cast<uint64_t>(n) << 48;
            for (int i = 0; i < 6; i++) img |= uint64_t{i < n ? u[2 + i] : 0u} << (40 - 8 * i);
            *complete = false;
            return img;
        }
    }
}

// The FLOAT value whose KeyImage is img (a -0.0 comes back as 0.0, which
// compares the same).
double ImageDouble(uint64_t img) {
    const uint64_t b = (img >> 63) != 0 ? img & ~(uint64_t{1} << 63) : ~img;
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

struct ITEM {
    uint64_t code;  // the first key's code
    int32_t pos;    // position in the starting sequence
};

// Chained hash of the distinct values of one column.
struct VALUESET {
    int32_t* head;
    int32_t* next;   // per position
    int32_t* value;  // per position: the position holding the first equal value
    uint64_t mask;
};

// Codes of one key for the rows seq[0..n): numbers whose order is the
// exact order of the key's values, equal exactly for equal values, turned
// over for a descending key. Types whose image holds the whole value use
// it; the others get the rank of their value among the column's distinct
// values, found through a hash of the values and a sort of one row each.
void KeyCodes(const SORTKEYS& k, int32_t key, const int32_t* seq, int32_t n, uint64_t* out) {
    const char type = k.type(key);
    const bool desc = k.dirs[key] < 0;
    bool complete = true;
    KeyImage(type, k.cell(seq[0], key), &complete);
    if (complete) {
        for (int32_t i = 0; i < n; i++) {
            bool c;
            uint64_t img = KeyImage(type, k.cell(seq[i], key), &c);
            out[i] = desc ? ~img : img;
        }
        return;
    }
    const int32_t size = k.res->sizes[k.cols[key]];
    VALUESET vs;
    size_t buckets = 16;
    while (buckets < 2 * static_cast<size_t>(n)) buckets <<= 1;
    vs.mask = buckets - 1;
    vs.head = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * buckets));
    for (size_t b = 0; b < buckets; b++) vs.head[b] = -1;
    vs.next = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    vs.value = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    ITEM* reps = static_cast<ITEM*>(MEM_Malloc(sizeof(ITEM) * static_cast<size_t>(n)));
    int32_t nreps = 0;
    for (int32_t i = 0; i < n; i++) {
        const char* cell = k.cell(seq[i], key);
        int32_t* bucket = &vs.head[CmpDataHash(0xcbf29ce484222325ull, type, cell, size) & vs.mask];
        int32_t j = *bucket;
        while (j != -1 && CmpData(type, k.cell(seq[j], key), cell) != 0) j = vs.next[j];
        if (j == -1) {
            vs.next[i] = *bucket;
            *bucket = i;
            vs.value[i] = i;
            bool c;
            reps[nreps++] = ITEM{KeyImage(type, cell, &c), i};
        } else {
            vs.next[i] = -1;
            vs.value[i] = j;
        }
    }
    std::sort(reps, reps + nreps, [&k, seq, key, type](const ITEM& a, const ITEM& b) {
        if (a.code != b.code) return a.code < b.code;
        return CmpData(type, k.cell(seq[a.pos], key), k.cell(seq[b.pos], key)) < 0;
    });
    // The rank goes to each representative's slot, then to every row.
    for (int32_t r = 0; r < nreps; r++) vs.next[reps[r].pos] = r;
    for (int32_t i = 0; i < n; i++) {
        uint64_t rank = static_cast<uint64_t>(vs.next[vs.value[i]]);
        out[i] = desc ? ~rank : rank;
    }
    MEM_Free(reps);
    MEM_Free(vs.value);
    MEM_Free(vs.next);
    MEM_Free(vs.head);
}

// Fenwick tree of counts over 0..n-1.
struct FENWICK {
    int32_t n;
    int32_t* t;  // 1-based

    void init(int32_t size, int32_t* buf, bool ones) {
        n = size;
        t = buf;
        for (int32_t i = 1; i <= n; i++) t[i] = ones ? (i & -i) : 0;
    }
    void add(int32_t i, int32_t d) {
        for (i++; i <= n; i += i & -i) t[i] += d;
    }
    // Count held at 0..i (0 when i < 0).
    int32_t sum(int32_t i) const {
        int32_t s = 0;
        for (i++; i > 0; i -= i & -i) s += t[i];
        return s;
    }
    // The index of the q-th (0-based) counted entry.
    int32_t kth(int32_t q) const {
        int32_t pos = 0;
        int32_t step = 1;
        while (step * 2 <= n) step *= 2;
        for (; step > 0; step /= 2) {
            if (pos + step <= n && t[pos + step] <= q) {
                pos += step;
                q -= t[pos];
            }
        }
        return pos;  // 0-based index = 1-based pos + 1, minus 1
    }
};

// The rows' codes of every key, key after key (n per key).
struct CODES {
    const uint64_t* codes;
    int32_t n, nkeys;

    const uint64_t* of(int32_t key) const { return codes + static_cast<size_t>(key) * n; }
    // The first key from which two positions' codes differ; nkeys if none.
    int32_t differ_at(int32_t a, int32_t b) const {
        for (int32_t key = 1; key < nkeys; key++)
            if (of(key)[a] != of(key)[b]) return key;
        return nkeys;
    }
};

// Sorts the items into classes of rows whose codes are all equal, the
// classes in key order, each class's rows in starting order.
void SortIntoClasses(const CODES& c, ITEM* items, int32_t n) {
    std::sort(items, items + n, [&c](const ITEM& a, const ITEM& b) {
        if (a.code != b.code) return a.code < b.code;
        const int32_t key = c.differ_at(a.pos, b.pos);
        if (key < c.nkeys) return c.of(key)[a.pos] < c.of(key)[b.pos];
        return a.pos < b.pos;
    });
}

// The first item of each class (start[0..*classes], start[*classes] = n)
// and the size of the largest class. Where two classes differ first in a
// FLOAT key, the two values must differ for CmpData too; then CmpData
// orders all the rows as the codes do (the tolerance grows with the
// magnitude, so a pair further apart differs as well). false when they do
// not: the keys form no consistent order.
bool ClassStarts(const SORTKEYS& k, const CODES& c, const ITEM* items, int32_t* start, int32_t* classes,
                 int32_t* largest) {
    const int32_t n = c.n;
    int32_t count = 0;
    int32_t most = 1;
    start[count++] = 0;
    for (int32_t i = 1; i < n; i++) {
        const int32_t pa = items[i - 1].pos;
        const int32_t pb = items[i].pos;
        const int32_t key = items[i - 1].code != items[i].code ? 0 : c.differ_at(pa, pb);
        if (key == c.nkeys) continue;  // same class
        if (k.type(key) == DBTK_FLOAT) {
            // A FLOAT key's code is its value's image: the values come back
            // from the codes, without reading the rows again.
            const uint64_t a = key == 0 ? items[i - 1].code : c.of(key)[pa];
            const uint64_t b = key == 0 ? items[i].code : c.of(key)[pb];
            const bool desc = k.dirs[key] < 0;
            if (CmpDouble(ImageDouble(desc ? ~a : a), ImageDouble(desc ? ~b : b)) == 0) return false;
        }
        most = std::max(most, i - start[count - 1]);
        start[count++] = i;
    }
    start[count] = n;
    *classes = count;
    *largest = std::max(most, n - start[count - 1]);
    return true;
}

// before[p]: the rows of classes sorting before the class of the row at
// position p that stand before p. Filled with each position's class first,
// then counted in one pass over the positions.
void CountBefore(const ITEM* items, const int32_t* start, int32_t classes, int32_t n, int32_t* before) {
    for (int32_t c = 0; c < classes; c++)
        for (int32_t i = start[c]; i < start[c + 1]; i++) before[items[i].pos] = c;
    FENWICK seen;  // rows passed, by class
    int32_t* seen_buf =
        static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * (static_cast<size_t>(classes) + 1)));
    seen.init(classes, seen_buf, false);
    for (int32_t p = 0; p < n; p++) {
        const int32_t c = before[p];
        before[p] = seen.sum(c - 1);
        seen.add(c, 1);
    }
    MEM_Free(seen_buf);
}

// Puts the m rows of the class cls, the s-th item of the sorted order
// first, into seq[s .. s+m) in the exchange sort's order: through a ring
// of the class's rows that each earlier-sorting row standing between two of
// them turns once. turns and slot_buf: room for m and m + 1 entries.
void PlaceClass(const ITEM* cls, int32_t s, int32_t m, const int32_t* before, const int32_t* rows,
                int32_t* seq, int32_t* turns, int32_t* slot_buf) {
    bool turned = false;
    if (m > 1) {
        // Earlier-class rows strictly between a row and the next of
        // its class (the end of the sequence after the last); all s
        // of them stand before the end.
        for (int32_t j = 0; j < m; j++) {
            const int32_t upto = j + 1 < m ? before[cls[j + 1].pos] : s;
            turns[j] = upto - before[cls[j].pos];
            turned = turned || turns[j] != 0;
        }
    }
    if (!turned) {
        // No earlier-sorting row behind the class's first row: the
        // ring was never turned and holds the rows in starting order.
        for (int32_t j = 0; j < m; j++) seq[s + j] = rows[cls[j].pos];
        return;
    }
    FENWICK free_slots;
    free_slots.init(m, slot_buf, true);
    int32_t r = 0;  // rank of the ring's front among the free slots
    for (int32_t j = m; j >= 1; j--) {
        const int32_t v = j - 1 - turns[j - 1] % j;
        const int32_t q = (r + v) % j;
        const int32_t slot = free_slots.kth(q);
        free_slots.add(slot, -1);
        seq[s + slot] = rows[cls[j - 1].pos];
        r = j > 1 ? q % (j - 1) : 0;
    }
}

// Sorts seq[0..n) (rows in their starting sequence) into the exchange sort's
// order when the keys order consistently; false (seq untouched) when not.
bool SortConsistent(const SORTKEYS& k, int32_t* seq, int32_t n) {
    const int32_t nkeys = k.nkeys;
    uint64_t* codes = static_cast<uint64_t*>(
        MEM_Malloc(sizeof(uint64_t) * static_cast<size_t>(n) * static_cast<size_t>(nkeys)));
    for (int32_t key = 0; key < nkeys; key++) KeyCodes(k, key, seq, n, codes + static_cast<size_t>(key) * n);
    const CODES c{codes, n, nkeys};
    ITEM* items = static_cast<ITEM*>(MEM_Malloc(sizeof(ITEM) * static_cast<size_t>(n)));
    for (int32_t i = 0; i < n; i++) items[i] = ITEM{codes[i], i};
    SortIntoClasses(c, items, n);
    int32_t* start = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * (static_cast<size_t>(n) + 1)));
    int32_t classes = 0, largest = 1;
    const bool ok = ClassStarts(k, c, items, start, &classes, &largest);
    MEM_Free(codes);
    if (!ok) {
        MEM_Free(start);
        MEM_Free(items);
        return false;
    }

    int32_t* rows = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    memcpy(rows, seq, sizeof(int32_t) * static_cast<size_t>(n));
    if (largest == 1) {
        for (int32_t i = 0; i < n; i++) seq[i] = rows[items[i].pos];
    } else {
        int32_t* before = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n)));
        CountBefore(items, start, classes, n, before);
        int32_t* slot_buf =
            static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * (static_cast<size_t>(largest) + 1)));
        int32_t* turns = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(largest)));
        for (int32_t cl = 0; cl < classes; cl++)
            PlaceClass(items + start[cl], start[cl], start[cl + 1] - start[cl], before, rows, seq, turns,
                       slot_buf);
        MEM_Free(turns);
        MEM_Free(slot_buf);
        MEM_Free(before);
    }
    MEM_Free(rows);
    MEM_Free(start);
    MEM_Free(items);
    return true;
}

void Literal(const SORTKEYS& k, int32_t* order, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = i + 1; j < n; j++) {
            if (KeyCmp(k, order[j], order[i]) < 0) std::swap(order[i], order[j]);
        }
    }
}

void SortRows(const SORTKEYS& k, int32_t* seq, int32_t n) {
    if (n < 2) return;
    if (!SortConsistent(k, seq, n)) Literal(k, seq, n);
}

}  // namespace

void ORDERBY_SortLiteral(const RESDATA* res, const int32_t* cols, const int32_t* dirs, int32_t nkeys,
                         int32_t* order, int32_t n) {
    Literal(SORTKEYS{res, cols, dirs, nkeys}, order, n);
}

void ORDERBY_Sort(const RESDATA* res, const int32_t* cols, const int32_t* dirs, int32_t nkeys, int32_t* order,
                  int32_t n) {
    if (n < 2 || nkeys <= 0) return;
    const SORTKEYS k{res, cols, dirs, nkeys};
    int32_t nans = 0;
    for (int32_t i = 0; i < nkeys; i++) {
        if (k.type(i) != DBTK_FLOAT) continue;
        for (int32_t r = 0; r < n; r++) nans += std::isnan(LoadDouble(k.cell(order[r], i))) ? 1 : 0;
    }
    if (nans == 0) {
        SortRows(k, order, n);
        return;
    }
    if (nkeys > 1) {
        Literal(k, order, n);
        return;
    }
    // One FLOAT key: a NaN compares equal to every row, so a row holding one
    // is never exchanged and no other row is exchanged with it; the other
    // rows are sorted among the remaining positions.
    int32_t* pos = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    int32_t* sub = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    int32_t m = 0;
    for (int32_t r = 0; r < n; r++) {
        if (std::isnan(LoadDouble(k.cell(order[r], 0)))) continue;
        pos[m] = r;
        sub[m++] = order[r];
    }
    SortRows(k, sub, m);
    for (int32_t i = 0; i < m; i++) order[pos[i]] = sub[i];
    MEM_Free(sub);
    MEM_Free(pos);
}
