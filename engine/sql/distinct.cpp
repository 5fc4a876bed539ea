// DISTINCT in one pass over the rows, last row first: each row looks for an
// equal row among the later ones through a hash table of the rows already
// passed, then joins it.
//
// Equality is CmpData's, column by column, so the hash must make every two
// rows that CmpData finds equal meet:
//  - texts without their trailing blanks, BINARY by length and bytes,
//    TIMESTAMP without its pad byte, the other fixed types by their bytes;
//  - FLOAT values are equal within a tolerance that depends on the
//    magnitude, which no exact hash respects. A value is filed under its
//    tolerance band and the cell of that band's grid (cells as wide as the
//    band's tolerance) it falls in; a row looks in every cell, of its own
//    band and of a neighbouring band it comes close to, that a value equal
//    to its own may lie in. Every candidate is then compared with CmpData.
//  - a NaN equals every value: rows holding one are kept apart, grouped by
//    their other columns, and compared with the rows of their group.
//
// Rows of SMALLINT and INTEGER columns only, eight bytes in all, are equal
// exactly when their values are: each row's values are packed into one word
// and the words seen are kept in a bitmap over their range, where that range
// is small, else in a hash set of the words themselves, so that no look-up
// goes back to the rows.
#include "engine/sql/distinct.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/codes.h"
#include "engine/sql/hashchains.h"
#include "engine/sql/scratch.h"
#include "engine/values/compare.h"
#include "foundation/resdata_internal.h"

namespace {

// Arrays of one entry per row, kept from one DISTINCT to the next (see
// DISTINCT_Keep): a large result would otherwise take them from the system
// and give them back every time.
SCRATCH Drops;    // per row: 1 when it goes
SCRATCH NanRows;  // per row: 1 when it holds a NaN
SCRATCH Hashes;   // per row filed in a ROWTABLE: its hash
SCRATCH Seen;     // the bitmap of the packed keys seen

template <typename T>
T* ScratchArray(SCRATCH* s, int64_t n) {
    return reinterpret_cast<T*>(SCRATCH_Reserve(s, static_cast<int64_t>(sizeof(T)) * n));
}

inline uint64_t Scramble(uint64_t x) {  // a 64-bit finaliser
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb93fe53ce2e9ull;
    x ^= x >> 33;
    return x;
}

double LoadDouble(const char* p) {
    double d;
    memcpy(&d, p, sizeof d);
    return d;
}

// Hash of a row's columns other than FLOAT.
uint64_t BaseHash(const RESDATA* res, int32_t row) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int32_t c = 0; c < res->col_count; c++)
        if (res->types[c] != DBTK_FLOAT)
            h = CmpDataHash(h, res->types[c], RESDATA_Cell(res, row, c), res->sizes[c]);
    return h;
}

bool RowsEqual(const RESDATA* res, int32_t a, int32_t b) {
    for (int32_t c = 0; c < res->col_count; c++)
        if (CmpData(res->types[c], RESDATA_Cell(res, a, c), RESDATA_Cell(res, b, c)) != 0) return false;
    return true;
}

// Magnitudes from here on hold only integers at least 2 apart, and nothing
// below it comes within the tolerance (1) of them: such values are equal
// only when they are the same value, and are filed by their bits.
constexpr double kExactFrom = 9007199254740992.0;  // 2^53
constexpr int32_t kExactBand = CMP_DOUBLE_BANDS;

struct CELL {
    int32_t band;
    int64_t cell;
};

inline uint64_t CellHash(uint64_t h, const CELL& c) {
    return Scramble(h ^ (static_cast<uint64_t>(c.band) * 0x9e3779b97f4a7c15ull) ^
                    Scramble(static_cast<uint64_t>(c.cell)));
}

// Where a (non-NaN) value is filed.
CELL Home(double x) {
    if (!(std::fabs(x) < kExactFrom)) {
        uint64_t bits;
        memcpy(&bits, &x, 8);
        return CELL{kExactBand, static_cast<int64_t>(bits)};
    }
    int32_t b = CmpDoubleBand(std::fabs(x));
    return CELL{b, static_cast<int64_t>(std::floor(x / CmpDoubleBandTolerance(b)))};
}

// Puts into out every cell in which a value equal to x may be filed and
// returns their number: its own band's one or two cells, and near a band's
// edge those of the neighbouring band (up to twelve below, whose cells are
// ten times narrower).
constexpr int32_t kMaxCells = 16;
int32_t CellsNear(double x, CELL* out) {
    int32_t n = 0;
    if (!(std::fabs(x) < kExactFrom)) {
        out[n++] = Home(x);
        return n;
    }
    // A value equal to x lies within half the tolerance of the larger of
    // the two bands, a little widened for the rounding of the difference.
    const double widen = 1 + 1e-9;
    const int32_t bx = CmpDoubleBand(std::fabs(x));
    const int32_t top = bx + 1 < CMP_DOUBLE_BANDS ? bx + 1 : bx;
    const double hw = CmpDoubleBandTolerance(top) / 2 * widen;
    const double lo_w = x - hw;
    const double hi_w = x + hw;
    const double min_abs = (lo_w <= 0 && hi_w >= 0) ? 0 : std::fmin(std::fabs(lo_w), std::fabs(hi_w));
    const double max_abs = std::fmax(std::fabs(lo_w), std::fabs(hi_w));
    const int32_t b_lo = CmpDoubleBand(min_abs);
    const int32_t b_hi = CmpDoubleBand(max_abs);
    for (int32_t b = b_lo; b <= b_hi; b++) {
        const double w = CmpDoubleBandTolerance(b);
        const double h = CmpDoubleBandTolerance(b > bx ? b : bx) / 2 * widen;
        const int64_t first = static_cast<int64_t>(std::floor((x - h) / w));
        const int64_t last = static_cast<int64_t>(std::floor((x + h) / w));
        for (int64_t c = first; c <= last; c++) {
            assert(n < kMaxCells);
            out[n++] = CELL{b, c};
        }
    }
    return n;
}

// A row filed in the chains under h that equals `row`.
bool HoldsEqual(const HASHCHAINS& chains, const RESDATA* res, int32_t row, uint64_t h) {
    for (int32_t j = chains.First(h); j != -1; j = chains.next[j])
        if (chains.hash[j] == h && RowsEqual(res, row, j)) return true;
    return false;
}

// The rows without NaN, in an open-addressed table that grows with what it
// holds (one probe sequence per look-up, in a table no larger than the
// distinct rows need, keeps a large result's look-ups to few cache misses).
struct ROWTABLE {
    struct ENTRY {
        uint32_t tag;  // the hash's upper half
        int32_t row;   // -1: empty
    };
    ENTRY* e;
    uint64_t mask;
    int32_t count;
    uint64_t* hash;  // per row filed: its hash, for growing

    void init(int32_t n) {
        alloc(1024);
        count = 0;
        hash = ScratchArray<uint64_t>(&Hashes, n);
    }
    void alloc(size_t size) {
        mask = size - 1;
        e = static_cast<ENTRY*>(MEM_Malloc(sizeof(ENTRY) * size));
        for (size_t i = 0; i < size; i++) e[i] = ENTRY{0, -1};
    }
    void free() { MEM_Free(e); }
    void put(int32_t row, uint64_t h) {
        uint64_t i = h & mask;
        while (e[i].row != -1) i = (i + 1) & mask;
        e[i] = ENTRY{static_cast<uint32_t>(h >> 32), row};
    }
    void add(int32_t row, uint64_t h) {
        if (2 * static_cast<uint64_t>(count + 1) > mask + 1) {
            ENTRY* old = e;
            const uint64_t old_size = mask + 1;
            alloc(2 * old_size);
            for (uint64_t i = 0; i < old_size; i++)
                if (old[i].row != -1) put(old[i].row, hash[old[i].row]);
            MEM_Free(old);
        }
        hash[row] = h;
        put(row, h);
        count++;
    }
    bool find(const RESDATA* res, int32_t row, uint64_t h) const {
        const uint32_t tag = static_cast<uint32_t>(h >> 32);
        for (uint64_t i = h & mask; e[i].row != -1; i = (i + 1) & mask)
            if (e[i].tag == tag && RowsEqual(res, row, e[i].row)) return true;
        return false;
    }
};

// Marks in drop[] the rows that equal some later row.
void FindRepeated(const RESDATA* res, unsigned char* drop) {
    const int32_t n = res->row_count;
    int32_t nfloat = 0;
    for (int32_t c = 0; c < res->col_count; c++) nfloat += res->types[c] == DBTK_FLOAT ? 1 : 0;
    int32_t* fcols = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(nfloat + 1)));
    nfloat = 0;
    for (int32_t c = 0; c < res->col_count; c++)
        if (res->types[c] == DBTK_FLOAT) fcols[nfloat++] = c;

    // Rows with a NaN, and whether there are any.
    unsigned char* nan_row = ScratchArray<unsigned char>(&NanRows, n);
    bool any_nan = false;
    for (int32_t r = 0; r < n; r++) {
        nan_row[r] = 0;
        for (int32_t f = 0; f < nfloat && !nan_row[r]; f++)
            nan_row[r] = std::isnan(LoadDouble(RESDATA_Cell(res, r, fcols[f]))) ? 1 : 0;
        any_nan = any_nan || nan_row[r];
    }

    ROWTABLE rows;  // rows without NaN, by their cells
    rows.init(n);
    HASHCHAINS all{}, nans{};  // with NaN about: every row, and the NaN rows, by their other columns
    if (any_nan) {
        all.Init(n);
        nans.Init(n);
    }
    CELL* cells = static_cast<CELL*>(
        MEM_Malloc(sizeof(CELL) * static_cast<size_t>(kMaxCells) * static_cast<size_t>(nfloat + 1)));
    int32_t* first = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(nfloat + 1)));
    int32_t* pick = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(nfloat + 1)));

    for (int32_t i = n - 1; i >= 0; i--) {
        const uint64_t base = BaseHash(res, i);
        bool found = false;
        if (nan_row[i]) {
            found = HoldsEqual(all, res, i, base);
        } else {
            // The cells a partner may lie in, per FLOAT column; every
            // combination of them is looked at.
            int32_t total = 0;
            for (int32_t f = 0; f < nfloat; f++) {
                first[f] = total;
                total += CellsNear(LoadDouble(RESDATA_Cell(res, i, fcols[f])), cells + total);
                pick[f] = first[f];
            }
            first[nfloat] = total;
            for (;;) {
                uint64_t h = base;
                for (int32_t f = 0; f < nfloat; f++) h = CellHash(h, cells[pick[f]]);
                if (rows.find(res, i, h)) {
                    found = true;
                    break;
                }
                int32_t f = 0;
                while (f < nfloat && ++pick[f] == first[f + 1]) {
                    pick[f] = first[f];
                    f++;
                }
                if (f == nfloat) break;
            }
            if (!found && any_nan) found = HoldsEqual(nans, res, i, base);
            // Without FLOAT, equality is an equivalence: a row equal to a
            // later one stands for nothing that one does not.
            if (!found || nfloat > 0) {
                uint64_t h = base;
                for (int32_t f = 0; f < nfloat; f++)
                    h = CellHash(h, Home(LoadDouble(RESDATA_Cell(res, i, fcols[f]))));
                rows.add(i, h);
            }
        }
        if (any_nan) {
            all.Add(i, base);
            if (nan_row[i]) nans.Add(i, base);
        }
        drop[i] = found ? 1 : 0;
    }

    MEM_Free(pick);
    MEM_Free(first);
    MEM_Free(cells);
    if (any_nan) {
        all.Free();
        nans.Free();
    }
    rows.free();
    MEM_Free(fcols);
}

// Whether the columns are SMALLINT and INTEGER only, 64 bits in all.
bool Packable(const RESDATA* res) {
    int32_t bits = 0;
    for (int32_t c = 0; c < res->col_count; c++) {
        if (res->types[c] == DBTK_SMALLINT)
            bits += 16;
        else if (res->types[c] == DBTK_INTEGER)
            bits += 32;
        else
            return false;
    }
    return bits > 0 && bits <= 64;
}

// A row's values packed into one word (the columns are packable).
inline uint64_t PackedKey(const RESDATA* res, int32_t row) {
    uint64_t k = 0;
    for (int32_t c = 0; c < res->col_count; c++) {
        if (res->types[c] == DBTK_SMALLINT) {
            uint16_t v;
            memcpy(&v, RESDATA_Cell(res, row, c), 2);
            k = k << 16 | v;
        } else {
            uint32_t v;
            memcpy(&v, RESDATA_Cell(res, row, c), 4);
            k = k << 32 | v;
        }
    }
    return k;
}

// Marks in drop[] the rows whose packed key a later row repeats. The keys
// are read from the rows again where they are needed rather than kept in
// an array of their own, which would cost more memory than the reading.
void FindRepeatedKeys(const RESDATA* res, unsigned char* drop) {
    const int32_t n = res->row_count;
    uint64_t lo = PackedKey(res, 0), hi = lo;
    for (int32_t i = 1; i < n; i++) {
        const uint64_t k = PackedKey(res, i);
        lo = k < lo ? k : lo;
        hi = k > hi ? k : hi;
    }
    if (hi - lo < 8 * static_cast<uint64_t>(n) + 64) {
        // A bit per value of the range: at most a byte per row.
        const int64_t words = static_cast<int64_t>((hi - lo) / 64 + 1);
        uint64_t* seen = ScratchArray<uint64_t>(&Seen, words);
        memset(seen, 0, sizeof(uint64_t) * static_cast<size_t>(words));
        for (int32_t i = n - 1; i >= 0; i--) {
            const uint64_t v = PackedKey(res, i) - lo;
            const uint64_t bit = uint64_t{1} << (v & 63);
            uint64_t& w = seen[v >> 6];
            drop[i] = (w & bit) != 0 ? 1 : 0;
            w |= bit;
        }
        return;
    }
    // The keys seen, in an open-addressed set that grows with them; the one
    // key equal to the empty mark is remembered apart.
    constexpr uint64_t kEmpty = ~uint64_t{0};
    size_t size = 1024;
    uint64_t* set = static_cast<uint64_t*>(MEM_Malloc(sizeof(uint64_t) * size));
    for (size_t j = 0; j < size; j++) set[j] = kEmpty;
    size_t count = 0;
    bool empty_seen = false;
    for (int32_t i = n - 1; i >= 0; i--) {
        const uint64_t k = PackedKey(res, i);
        if (k == kEmpty) {
            drop[i] = empty_seen ? 1 : 0;
            empty_seen = true;
            continue;
        }
        size_t j = Scramble(k) & (size - 1);
        while (set[j] != kEmpty && set[j] != k) j = (j + 1) & (size - 1);
        drop[i] = set[j] == k ? 1 : 0;
        if (drop[i]) continue;
        set[j] = k;
        if (2 * ++count > size) {
            uint64_t* old = set;
            const size_t old_size = size;
            size *= 2;
            set = static_cast<uint64_t*>(MEM_Malloc(sizeof(uint64_t) * size));
            for (size_t m = 0; m < size; m++) set[m] = kEmpty;
            for (size_t m = 0; m < old_size; m++) {
                if (old[m] == kEmpty) continue;
                size_t t = Scramble(old[m]) & (size - 1);
                while (set[t] != kEmpty) t = (t + 1) & (size - 1);
                set[t] = old[m];
            }
            MEM_Free(old);
        }
    }
    MEM_Free(set);
}

}  // namespace

void DISTINCT_Apply(RESDATA* res) {
    const int32_t n = res->row_count;
    if (n < 2) return;
    unsigned char* drop = ScratchArray<unsigned char>(&Drops, n);
    if (Packable(res))
        FindRepeatedKeys(res, drop);
    else
        FindRepeated(res, drop);
    RESDATA_DelRows(res, drop);
}

void DISTINCT_ApplyLiteral(RESDATA* res) {
    const int32_t n = res->row_count;
    if (n < 2) return;
    unsigned char* drop = ScratchArray<unsigned char>(&Drops, n);
    for (int32_t i = 0; i < n; i++) {
        drop[i] = 0;
        for (int32_t j = i + 1; j < n && !drop[i]; j++) drop[i] = RowsEqual(res, i, j) ? 1 : 0;
    }
    RESDATA_DelRows(res, drop);
}

int64_t DISTINCT_Keep(int64_t keep) {
    int64_t kept = 0;
    for (SCRATCH* s : {&Drops, &Seen, &NanRows, &Hashes}) kept += SCRATCH_Keep(s, keep - kept);
    return kept;
}
