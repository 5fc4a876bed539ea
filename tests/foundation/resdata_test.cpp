// RESDATA: block placement, the memory estimate, binary cell forms, row and
// column growth, rows' pointer arrays outside the block pool, replacing,
// deleting, text cache, reset and free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "foundation/resdata_internal.h"
#include "foundation/support/foundation_testutil.h"

namespace {

using foundation_test::Messages;

constexpr char kChar = RESDATA_TYPE_CHARACTER;
constexpr char kBin = RESDATA_TYPE_BINARY;
// Neither CHARACTER nor BINARY: cells of this type are stored with exactly the length the caller
// passes. The tests use it for four-byte integers and, with other lengths, to place a value of any
// size in a block.
constexpr char kInt = '2';

// Builds a BINARY value as the table takes it: a two-byte length in the machine's byte order, then
// the bytes. The length is written as given and not checked against bytes.size(), so tests can
// build values whose inner length is wrong.
std::string BinaryValue(int16_t n, const std::string& bytes) {
    std::string v(2, '\0');
    memcpy(v.data(), &n, 2);
    return v + bytes;
}

// Copies the four bytes out because cells are packed without padding and may start at any address.
// Three two-byte names, for example, put the first cell at offset 6, where reading through an
// int32_t pointer would not be aligned.
int32_t IntCell(const RESDATA& t, int32_t row, int32_t col) {
    int32_t v;
    memcpy(&v, t.rows[row][col], 4);
    return v;
}

// Gives each test a new table, with message capture started before the table is made and stopped
// only after it is freed. A test that needs a second table, or its own point of freeing, uses
// plain TEST and must call RESDATA_Free itself.
class ResdataTest : public ::testing::Test {
   protected:
    void SetUp() override {
        foundation_test::StartCapture();
        RESDATA_Init(&t_);
    }
    void TearDown() override {
        RESDATA_Free(&t_);
        foundation_test::StopCapture();
    }
    // Passes the address of its own parameter, which is gone on return, so the table has to copy
    // the four bytes during the call.
    void FillInt(int32_t v) { RESDATA_Fill_Binary(&t_, &v, 4); }
    RESDATA t_;
};

// The starting numbers that the later tests build their sums on. The estimate counts 200000 for
// the first block though the block holds only 50000 bytes: 20 * 5 + 50 * 8 + 200000 = 200500.
TEST_F(ResdataTest, FreshTable) {
    EXPECT_EQ(t_.no_storage, 0);
    EXPECT_EQ(t_.estimate, 200500);
    EXPECT_EQ(t_.block_count, 1);
    EXPECT_EQ(t_.block_sizes[0], 50000);
    EXPECT_EQ(t_.cur_block, 0);
    EXPECT_EQ(t_.offset, 0);
    EXPECT_EQ(t_.col_capacity, 20);
    EXPECT_EQ(t_.row_capacity, 50);
    EXPECT_EQ(t_.row_count, 0);
    EXPECT_EQ(t_.col_count, 0);
    EXPECT_EQ(t_.text, nullptr);
    for (int i = 0; i < 50; i++) ASSERT_EQ(t_.rows[i], nullptr);
    // Reset recomputes the estimate from the real block sizes, so even an unused table drops from
    // 200500 to 50500.
    RESDATA_Reset(&t_);
    EXPECT_EQ(t_.estimate, 20 * 5 + 50 * 8 + 50000);
}

// A value stays in the current block only if offset + length is below the block's size. So 49999
// fits block 0 and 50000 does not. A new block has 200000 bytes, or the value's length if that is
// larger, and the value it was made for may fill it completely, as the 200000 case shows.
TEST(Resdata, BlockPlacement) {
    struct Case {
        int32_t n;
        int32_t block;      // where the value lands
        int32_t new_block;  // size of the block made for it, 0 for none
    } cases[] = {
        {49999, 0, 0},
        {50000, 1, 200000},
        {200000, 1, 200000},
        {250000, 1, 250000},
    };
    foundation_test::StartCapture();
    for (const Case& c : cases) {
        RESDATA t;
        RESDATA_Init(&t);
        RESDATA_Header_Data(&t, nullptr, kInt, c.n);  // unnamed: block 0 stays empty
        std::vector<char> value(static_cast<size_t>(c.n), 'v');
        RESDATA_Fill_Binary(&t, value.data(), c.n);
        EXPECT_EQ(t.cur_block, c.block) << c.n;
        EXPECT_EQ(t.rows[0][0], t.blocks[c.block]) << c.n;
        EXPECT_EQ(t.offset, c.n) << c.n;
        EXPECT_EQ(t.block_count, c.block + 1) << c.n;
        if (c.new_block) {
            EXPECT_EQ(t.block_sizes[c.block], c.new_block) << c.n;
        }
        // One cell adds 4 for its pointer, and a new block adds its full size. The 250000 case
        // therefore gives 200500 + 4 + 250000 = 450504, while 49999 bytes in block 0 add only the
        // 4.
        EXPECT_EQ(t.estimate, 200500 + 4 + c.new_block) << c.n;
        EXPECT_EQ(memcmp(t.rows[0][0], value.data(), value.size()), 0);
        RESDATA_Free(&t);
    }
    foundation_test::StopCapture();
}

// A short value in a wide column: BINARY and CHARACTER decide the fit on the
// caller's length alike and store only the value, so both move to a new
// block at the same cell, with the same estimate.
TEST(Resdata, BinaryReservesTheCallersLengthAsCharacterDoes) {
    constexpr int32_t kWidth = 1002;  // BINARY(1000) / CHARACTER(1001)
    const std::string bin = BinaryValue(1, "x") + std::string(kWidth - 3, '\0');
    const std::string chr = std::string("ab") + std::string(kWidth - 2, '\0');
    // Three bytes stored per cell; the cell that would start within kWidth
    // bytes of block 0's end goes to block 1.
    const int32_t first_in_block1 = (50000 - kWidth) / 3 + 1;
    foundation_test::StartCapture();
    std::vector<int32_t> estimates;
    for (char type : {kBin, kChar}) {
        const std::string& value = type == kBin ? bin : chr;
        RESDATA t;
        RESDATA_Init(&t);
        RESDATA_Header_Data(&t, nullptr, type, kWidth);
        int32_t moved_at = -1;
        // Cell i starts at 3 * i and needs 3 * i + 1002 below 50000. Cell 16332 starts at 48996
        // and reaches 49998, so it stays; cell 16333 starts at 48999 and would reach 50001, so it
        // is the first in block 1.
        for (int32_t i = 0; i <= first_in_block1; i++) {
            RESDATA_Fill_Binary(&t, value.data(), kWidth);
            if (moved_at < 0 && t.cur_block == 1) moved_at = i;
        }
        EXPECT_EQ(moved_at, first_in_block1) << type;
        EXPECT_EQ(t.offset, 3) << type;
        EXPECT_EQ(t.rows[first_in_block1][0], t.blocks[1]) << type;
        EXPECT_EQ(memcmp(t.rows[first_in_block1][0], value.data(), 3), 0) << type;
        estimates.push_back(t.estimate);
        RESDATA_Free(&t);
    }
    EXPECT_EQ(estimates[0], estimates[1]);
    foundation_test::StopCapture();
}

TEST_F(ResdataTest, ValuesNeverFillABlockToItsLastByte) {
    RESDATA_Header_Data(&t_, nullptr, kInt, 4);
    std::vector<char> big(49996, 'b');
    // The column was declared with size 4, yet 49996 bytes are stored: for this type the caller's
    // length decides, not the declared size.
    RESDATA_Fill_Binary(&t_, big.data(), 49996);
    FillInt(7);  // 49996 + 4 is not below 50000
    EXPECT_EQ(t_.cur_block, 1);
    EXPECT_EQ(t_.rows[1][0], t_.blocks[1]);
    EXPECT_EQ(IntCell(t_, 1, 0), 7);
}

// Passing the 50 initial row slots adds 5000 more, counted at 8 each, which gives the 40000. A
// row's cell pointers are counted in full at its first cell: after FillInt(500) the sum already
// holds 51 * 12, although two cells of that row are still to come.
TEST_F(ResdataTest, RowSlotsGrowBy5000) {
    for (int c = 0; c < 3; c++) RESDATA_Header_Data(&t_, ("C" + std::to_string(c)).c_str(), kInt, 4);
    for (int32_t r = 0; r < 50; r++)
        for (int c = 0; c < 3; c++) FillInt(r * 10 + c);
    EXPECT_EQ(t_.row_capacity, 50);
    EXPECT_EQ(t_.estimate, 200500 + 50 * 12);
    FillInt(500);  // begins the 51st row
    EXPECT_EQ(t_.row_capacity, 5050);
    EXPECT_EQ(t_.estimate, 200500 + 51 * 12 + 40000);
    FillInt(501);
    FillInt(502);
    EXPECT_EQ(t_.row_count, 51);
    for (int32_t r = 0; r < 51; r++)
        for (int c = 0; c < 3; c++) ASSERT_EQ(IntCell(t_, r, c), r * 10 + c);
    // The arrays grow with the rows, not with the slots counted.
    EXPECT_GE(t_.row_alloc, 51);
    EXPECT_LT(t_.row_alloc, 5050);
    // Writes the last row's entry in row_order, which must have grown along with the rows for this
    // index to lie inside it.
    t_.row_order[50] = 1;
}

// Twenty columns fill the initial slots exactly and change nothing; the 21st adds 200 slots.
// Growth counts 9 for each new slot, 200 * 9 = 1800, while Reset counts 5 for each slot it keeps.
// The names written earlier must still be readable after the arrays have grown.
TEST_F(ResdataTest, ColumnSlotsGrowBy200) {
    for (int c = 0; c < 20; c++) RESDATA_Header_Data(&t_, ("COL" + std::to_string(c)).c_str(), kInt, 4);
    EXPECT_EQ(t_.col_capacity, 20);
    EXPECT_EQ(t_.estimate, 200500);
    RESDATA_Header_Data(&t_, "COL20", kChar, 9);
    EXPECT_EQ(t_.col_capacity, 220);
    EXPECT_EQ(t_.estimate, 200500 + 1800);
    EXPECT_EQ(t_.col_count, 21);
    EXPECT_STREQ(t_.names[0], "COL0");
    EXPECT_STREQ(t_.names[20], "COL20");
    EXPECT_EQ(t_.types[20], kChar);
    EXPECT_EQ(t_.sizes[20], 9);
    EXPECT_EQ(Messages(), "");
}

// The change in offset after each fill shows how many bytes were stored. BINARY keeps its two
// length bytes and the value, 2 + 3 = 5 of the 12 passed. CHARACTER keeps the text and its NUL, 3
// of 10. Other types keep everything passed. Nothing is padded between cells.
TEST_F(ResdataTest, BinaryFormsByType) {
    RESDATA_Header_Data(&t_, "B", kBin, 10);
    RESDATA_Header_Data(&t_, "C", kChar, 9);
    RESDATA_Header_Data(&t_, "S", kChar, 9);
    RESDATA_Header_Data(&t_, "I", kInt, 4);
    std::string bin = BinaryValue(3, "xyz") + std::string(7, '?');  // caller's length 12
    char chr[10] = "AB";
    const char show[] = "ABCDEFGHIJ";  // 10 characters into a size-9 column

    int32_t o = t_.offset;
    RESDATA_Fill_Binary(&t_, bin.data(), 12);
    EXPECT_EQ(t_.offset - o, 5);
    o = t_.offset;
    RESDATA_Fill_Binary(&t_, chr, 10);
    EXPECT_EQ(t_.offset - o, 3);
    o = t_.offset;
    // The length passed is 11, for ten characters and the NUL, and all 11 are stored. The column's
    // declared size of 9 neither cuts the text nor causes a message.
    RESDATA_Fill_Binary(&t_, show, 11);
    EXPECT_EQ(t_.offset - o, 11);
    o = t_.offset;
    FillInt(-5);
    EXPECT_EQ(t_.offset - o, 4);

    ASSERT_EQ(t_.row_count, 1);
    EXPECT_EQ(std::string(t_.rows[0][0], 5), BinaryValue(3, "xyz"));
    EXPECT_STREQ(t_.rows[0][1], "AB");
    EXPECT_STREQ(t_.rows[0][2], "ABCDEFGHIJ");
    EXPECT_EQ(IntCell(t_, 0, 3), -5);
    EXPECT_EQ(t_.binary_filled, 1);
    EXPECT_EQ(Messages(), "");
}

// A refused value takes no block space but still uses up its cell, which becomes null. Without
// that, the following integer would land in the BINARY column and every later cell would be
// shifted by one.
TEST_F(ResdataTest, BinaryWithABadInnerLengthIsRefused) {
    RESDATA_Header_Data(&t_, "B", kBin, 10);
    RESDATA_Header_Data(&t_, "I", kInt, 4);
    // The first value really holds 13 bytes, but the caller announces 12, and 2 + 11 is more than
    // 12. The second has a negative inner length. The third is too short even to hold the two
    // length bytes.
    struct Case {
        std::string value;
        int32_t len;
    } cases[] = {
        {BinaryValue(11, std::string(11, 'x')), 12},  // longer than the caller's bytes
        {BinaryValue(-1, std::string(10, 'x')), 12},
        {std::string(1, 'x'), 1},
    };
    for (const Case& c : cases) {
        foundation_test::ClearMessages();
        int32_t o = t_.offset;
        int32_t rows = t_.row_count;
        RESDATA_Fill_Binary(&t_, c.value.data(), c.len);
        EXPECT_EQ(Messages(), "(RESDATA_Fill_Binary) Inkonsistent binary definition\n");
        EXPECT_EQ(t_.offset, o);
        FillInt(1);
        ASSERT_EQ(t_.row_count, rows + 1);  // the row keeps its shape
        EXPECT_EQ(t_.rows[rows][0], nullptr);
    }
    // The replace form refuses the same way and leaves the cell as it was.
    std::string good = BinaryValue(2, "ok");
    RESDATA_XY_Fill_Binary(&t_, 0, 0, good.data(), 4);
    char* cell = t_.rows[0][0];
    foundation_test::ClearMessages();
    // The inner length 9 needs 11 bytes and only 4 are passed. Comparing the cell's pointer
    // afterwards shows that the earlier value was neither moved nor replaced.
    std::string bad = BinaryValue(9, "no");
    RESDATA_XY_Fill_Binary(&t_, 0, 0, bad.data(), 4);
    EXPECT_EQ(Messages(), "(RESDATA_XY_Fill_Binary) Inkonsistent binary definition\n");
    EXPECT_EQ(t_.rows[0][0], cell);
}

// A table is meant to be filled either with text or with binary values. Mixing them only gives a
// message: the value is stored and the fill position moves on as usual.
TEST_F(ResdataTest, MixingTextAndBinaryWarnsAndStillStores) {
    RESDATA_Header_Data(&t_, "A", kInt, 4);
    RESDATA_Header_Data(&t_, "B", kChar, 9);
    RESDATA_Fill(&t_, "12");
    EXPECT_EQ(Messages(), "");
    RESDATA_Fill_Binary(&t_, "xy", 3);
    EXPECT_EQ(Messages(), "(RESDATA_Fill_Binary) Inkonsistent binary definition\n");
    foundation_test::ClearMessages();
    // The first text cell was quiet and this one is not: the binary cell filled in between is
    // enough to make later text fills warn.
    RESDATA_Fill(&t_, "34");
    EXPECT_EQ(Messages(), "(RESDATA_Fill) Inkonsistent binary definition\n");
    RESDATA_Fill_Null(&t_);
    ASSERT_EQ(t_.row_count, 2);
    EXPECT_STREQ(t_.rows[0][0], "12");
    EXPECT_STREQ(t_.rows[0][1], "xy");
    EXPECT_STREQ(t_.rows[1][0], "34");
    EXPECT_EQ(t_.rows[1][1], nullptr);

    foundation_test::ClearMessages();
    RESDATA_XY_Fill(&t_, 1, 1, "new");
    EXPECT_EQ(Messages(), "(RESDATA_XY_Fill) Inkonsistent binary definition\n");
    EXPECT_STREQ(t_.rows[1][1], "new");
}

// Until a header counts as named, an unnamed column gives the message, and so does a name that
// arrives after unnamed columns. Both columns are added all the same. The first name makes the
// header count as named, and from then on named and unnamed columns may be mixed quietly.
TEST_F(ResdataTest, HeaderMessages) {
    RESDATA_Header_Data(&t_, nullptr, kInt, 4);
    EXPECT_EQ(Messages(), "(RESDATA_Header_Data) Inkonsistent header definition\n");
    foundation_test::ClearMessages();
    RESDATA_Header_Data(&t_, "NAMED", kInt, 4);  // a name after unnamed columns
    EXPECT_EQ(Messages(), "(RESDATA_Header_Data) Inkonsistent header definition\n");
    foundation_test::ClearMessages();
    RESDATA_Header_Data(&t_, nullptr, kInt, 4);  // header now counts as named
    RESDATA_Header_Data(&t_, "MORE", kInt, 4);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(t_.names[0], nullptr);
    EXPECT_STREQ(t_.names[1], "NAMED");
    EXPECT_EQ(t_.names[2], nullptr);
    EXPECT_EQ(t_.col_count, 4);

    // Once a cell is filled the column count stays as it is.
    FillInt(1);
    // Unlike the earlier messages, this one comes with a refusal. The row has only its first of
    // four cells, so row_count is still 0: a row that has merely been begun already fixes the
    // column count.
    RESDATA_Header_Data(&t_, "LATE", kInt, 4);
    EXPECT_EQ(Messages(), "(RESDATA_Header_Data) Inkonsistent header definition\n");
    EXPECT_EQ(t_.col_count, 4);
}

// Replacing a cell leaves its neighbours, the row count and the position of the next fill
// (cur_col) as they were, so it can be done between ordinary fills.
TEST_F(ResdataTest, ReplaceCells) {
    RESDATA_Header_Data(&t_, "I", kInt, 4);
    RESDATA_Header_Data(&t_, "C", kChar, 5);
    for (int32_t r = 0; r < 2; r++) {
        FillInt(r);
        RESDATA_Fill_Binary(&t_, "abc", 4);
    }
    int32_t v = 99;
    RESDATA_XY_Fill_Binary(&t_, 1, 0, &v, 4);
    RESDATA_XY_Fill_Binary(&t_, 0, 1, "zz", 5);
    EXPECT_EQ(IntCell(t_, 1, 0), 99);
    EXPECT_EQ(IntCell(t_, 0, 0), 0);
    EXPECT_STREQ(t_.rows[0][1], "zz");
    EXPECT_EQ(t_.row_count, 2);
    EXPECT_EQ(t_.cur_col, 0);
    EXPECT_EQ(Messages(), "");

    // On a table not yet filled in binary form, only the very first cell is quiet.
    RESDATA t;
    RESDATA_Init(&t);
    RESDATA_Header_Data(&t, "A", kInt, 4);
    RESDATA_Header_Data(&t, "B", kInt, 4);
    RESDATA_Fill(&t, "1");
    RESDATA_Fill(&t, "2");
    RESDATA_XY_Fill_Binary(&t, 0, 0, &v, 4);
    EXPECT_EQ(Messages(), "");
    // Here the cell is no longer the first one, so the message appears. binary_filled stays 0:
    // replacing a cell in binary form does not turn a text table into a binary one.
    RESDATA_XY_Fill_Binary(&t, 0, 1, &v, 4);
    EXPECT_EQ(Messages(), "(RESDATA_XY_Fill_Binary) Inkonsistent binary definition\n");
    EXPECT_EQ(t.binary_filled, 0);
    RESDATA_Free(&t);
}

TEST_F(ResdataTest, DelRowMovesLaterRowsUp) {
    RESDATA_Header_Data(&t_, "I", kInt, 4);
    RESDATA_Header_Data(&t_, "J", kInt, 4);
    for (int32_t r = 1; r <= 3; r++) {
        FillInt(r);
        FillInt(r * 10);
    }
    // Gives row_order a recognisable content, 2, 1, 0, so that the check after the deletion can
    // tell whether DelRow touched it.
    for (int32_t i = 0; i < 3; i++) t_.row_order[i] = 2 - i;
    // The table has rows 0 to 2, so 3 is the first invalid index. It gives a message and deletes
    // nothing.
    RESDATA_DelRow(&t_, 3);
    EXPECT_EQ(Messages(), "(RESDATA) Invalid row-parameter in RESDATA_DelRow\n");
    EXPECT_EQ(t_.row_count, 3);
    RESDATA_DelRow(&t_, -1);
    EXPECT_EQ(t_.row_count, 3);

    int32_t est = t_.estimate;
    RESDATA_DelRow(&t_, 0);
    EXPECT_EQ(t_.row_count, 2);
    // Two cell pointers at 4 each are taken off the estimate. The bytes of the deleted cells stay
    // counted in their block.
    EXPECT_EQ(t_.estimate, est - 8);
    EXPECT_EQ(IntCell(t_, 0, 0), 2);
    EXPECT_EQ(IntCell(t_, 1, 0), 3);
    EXPECT_EQ(IntCell(t_, 1, 1), 30);
    EXPECT_EQ(t_.rows[2], nullptr);
    // DelRow does not renumber row_order: its first entry is still 2, although only rows 0 and 1
    // are left.
    EXPECT_EQ((std::vector<int32_t>(t_.row_order, t_.row_order + 3)), (std::vector<int32_t>{2, 1, 0}));

    // A row being filled moves up with the others.
    FillInt(4);
    // The row begun with 4 sits at index 2 and is not counted yet. Deleting row 1 moves it to
    // index 1, and the next fill must follow it there and put 40 into its second cell.
    RESDATA_DelRow(&t_, 1);
    FillInt(40);
    ASSERT_EQ(t_.row_count, 2);
    EXPECT_EQ(IntCell(t_, 1, 0), 4);
    EXPECT_EQ(IntCell(t_, 1, 1), 40);
}

// A renewed table behaves as a new one: the same fields, and the same
// estimate and blocks row after row as it fills (the memory cut reads them),
// whether it gave back what a larger result made (Renew) or kept some or all
// of it for reuse (Recycle).
TEST(Resdata, RenewedTableFillsLikeAFreshOne) {
    // Rows of texts with their row number; with `trace`, the estimate and
    // block count after each row.
    auto fill = [](RESDATA* t, int32_t cols, int32_t rows, std::vector<int64_t>* trace) {
        for (int32_t c = 0; c < cols; c++)
            RESDATA_Header_Data(t, ("C" + std::to_string(c)).c_str(), kChar, 30000);
        for (int32_t r = 0; r < rows; r++) {
            const std::string text = std::to_string(r) + std::string(200, 'x');
            // The 30000 is the width used for deciding the fit, not the size of the buffer, which
            // holds little more than 200 bytes. Reading a CHARACTER value has to stop at its NUL.
            for (int32_t c = 0; c < cols; c++) RESDATA_Fill_Binary(t, text.c_str(), 30000);
            // Packs both numbers into one value to compare. The block count is at most 1000 and
            // fits the low 16 bits, so it cannot run into the estimate; the shift is done in 64
            // bits because it would overflow 32.
            if (trace) trace->push_back(int64_t{t->estimate} << 16 | t->block_count);
        }
    };
    const int64_t keeps[] = {-1, 0, 30000, INT64_MAX};  // -1: Renew
    for (int64_t keep : keeps) {
        for (int32_t cols : {1, 3, 250}) {
            const std::string what = std::to_string(cols) + " columns, keep " + std::to_string(keep);
            // One column gives 6001 rows, past 5050 row slots; three give 2001 rows; 250 columns
            // give only 25 rows but pass the 220 column slots. Together they make rows, columns
            // and blocks grow beyond what a new table has.
            const int32_t rows = 6000 / cols + 1;  // more blocks, slots and columns than a new table
            RESDATA fresh, used;
            RESDATA_Init(&fresh);
            RESDATA_Init(&used);
            fill(&used, cols, rows, nullptr);
            // Leaves a text cache and a set truncated flag behind, both of which must be gone
            // after the renewal.
            RESDATA_XY_SetText(&used, 0, 0, "cached");
            used.truncated = 1;
            if (keep < 0) {
                RESDATA_Renew(&used);
            } else {
                // The result is the amount kept and may not exceed the limit given. Memory that is
                // kept does not show in the fields: block_count must be 1 and the capacities those
                // of a new table, or the next fill would be counted differently.
                const int64_t kept = RESDATA_Recycle(&used, keep);
                EXPECT_LE(kept, keep) << what;
                if (keep == INT64_MAX) {
                    EXPECT_GT(kept, 0) << what;
                }
            }
            EXPECT_EQ(used.estimate, fresh.estimate) << what;
            EXPECT_EQ(used.block_count, 1) << what;
            EXPECT_EQ(used.block_sizes[0], fresh.block_sizes[0]) << what;
            EXPECT_EQ(used.col_capacity, fresh.col_capacity) << what;
            EXPECT_EQ(used.row_capacity, fresh.row_capacity) << what;
            EXPECT_EQ(used.row_count, 0) << what;
            EXPECT_EQ(used.col_count, 0) << what;
            EXPECT_EQ(used.truncated, 0) << what;
            EXPECT_EQ(used.text, nullptr) << what;
            // Filled again as far as before, so that the kept slots and
            // arrays are used, it grows and holds what a fresh one does.
            std::vector<int64_t> want, got;
            fill(&fresh, cols, rows, &want);
            // The trace is compared row by row because equal final sums could hide a block or slot
            // growth counted too early or too late.
            fill(&used, cols, rows, &got);
            EXPECT_EQ(got, want) << what;
            ASSERT_EQ(used.row_count, rows) << what;
            for (int32_t r = 0; r < rows; r++)
                for (int32_t c = 0; c < cols; c++)
                    ASSERT_STREQ(RESDATA_Cell(&used, r, c), RESDATA_Cell(&fresh, r, c)) << what;
            RESDATA_Free(&fresh);
            RESDATA_Free(&used);
        }
    }
    // A preset or freed table is made as RESDATA_Init makes it.
    RESDATA t;
    RESDATA_Preset(&t);
    RESDATA_Renew(&t);
    EXPECT_EQ(t.estimate, 200500);
    RESDATA_Free(&t);
    RESDATA_Renew(&t);
    EXPECT_EQ(t.block_count, 1);
    RESDATA_Free(&t);
}

// DelRows leaves what RESDATA_DelRow of each flagged row, last first, leaves.
TEST(Resdata, DelRowsIsDelRowOfEachFlaggedRow) {
    // One flag for each complete row, with none for a half-filled row. The list includes an empty
    // table, nothing deleted, everything deleted, and runs at the start, middle and end.
    const std::vector<std::vector<unsigned char>> cases = {
        {}, {1}, {0}, {1, 1, 1}, {0, 0, 0}, {1, 0, 1, 1, 0}, {0, 1, 0, 0, 1, 1},
    };
    for (bool half_row : {false, true}) {
        for (const auto& drop : cases) {
            RESDATA a, b;
            for (RESDATA* t : {&a, &b}) {
                RESDATA_Init(t);
                RESDATA_Header_Data(t, "I", kInt, 4);
                RESDATA_Header_Data(t, "J", kInt, 4);
                // With half_row, one more row gets its first cell only. It carries the next number
                // and must move up behind the rows that stay: flags 1, 0, 1, 1, 0 leave first
                // cells 1, 4 and 5.
                for (size_t r = 0; r < drop.size() + (half_row ? 1 : 0); r++) {
                    int32_t v = static_cast<int32_t>(r);
                    RESDATA_Fill_Binary(t, &v, 4);
                    if (r < drop.size()) RESDATA_Fill_Binary(t, &v, 4);
                }
            }
            // Goes from the last row to the first, since each deletion shifts the rows behind it;
            // going forward, the remaining flags would point at the wrong rows.
            for (size_t r = drop.size(); r-- > 0;)
                if (drop[r]) RESDATA_DelRow(&a, static_cast<int32_t>(r));
            RESDATA_DelRows(&b, drop.data());
            ASSERT_EQ(b.row_count, a.row_count);
            EXPECT_EQ(b.estimate, a.estimate);
            for (int32_t r = 0; r < a.row_count + (half_row ? 1 : 0); r++)
                EXPECT_EQ(IntCell(b, r, 0), IntCell(a, r, 0));
            // The slot right after the last row, complete or half-filled, must be empty, not a
            // leftover pointer to a row that moved up.
            EXPECT_EQ(b.rows[b.row_count + (half_row ? 1 : 0)], nullptr);
            RESDATA_Free(&a);
            RESDATA_Free(&b);
        }
    }
}

// The text cache is made by the first SetText and holds null wherever no text was set. Setting a
// cell again replaces its text. None of this changes the estimate, so caching texts cannot affect
// anything decided by it.
TEST_F(ResdataTest, TextCache) {
    RESDATA_Header_Data(&t_, "I", kInt, 4);
    RESDATA_Header_Data(&t_, "J", kInt, 4);
    for (int32_t r = 0; r < 3; r++) {
        FillInt(r);
        FillInt(r);
    }
    int32_t est = t_.estimate;
    RESDATA_XY_SetText(&t_, 2, 1, "two");
    ASSERT_NE(t_.text, nullptr);
    EXPECT_STREQ(t_.text[2][1], "two");
    EXPECT_EQ(t_.text[0][0], nullptr);
    EXPECT_EQ(t_.text[2][0], nullptr);
    RESDATA_XY_SetText(&t_, 2, 1, "again");
    EXPECT_STREQ(t_.text[2][1], "again");
    EXPECT_EQ(t_.estimate, est);
    EXPECT_EQ(Messages(), "");
    // Row 3 and column 2 are each one past the end. SetText only gives a message for them, while
    // RESDATA_XY_Fill and RESDATA_XY_Fill_Binary end the process for such a cell.
    RESDATA_XY_SetText(&t_, 3, 0, "none");
    RESDATA_XY_SetText(&t_, 0, 2, "none");
    EXPECT_EQ(Messages(),
              "(RESDATA_XY_SetText) Invalid Row/Column\n(RESDATA_XY_SetText) Invalid Row/Column\n");
}

TEST_F(ResdataTest, ResetKeepsSlotsAndBlocksAndRecomputesTheEstimate) {
    // 21 columns and 51 rows are each one more than the initial slots, so both capacities have
    // grown to 220 and 5050 before the reset.
    for (int c = 0; c < 21; c++) RESDATA_Header_Data(&t_, "N", kInt, 4);
    for (int32_t r = 0; r < 51; r++)
        for (int c = 0; c < 21; c++) FillInt(r);
    std::vector<char> big(60000, 'g');
    RESDATA_Header_Data(&t_, nullptr, kInt, 4);  // refused: rows exist
    t_.truncated = 1;
    RESDATA_XY_SetText(&t_, 0, 0, "cached");
    // Asks for 10 bytes but gets a block of the usual 200000, which the estimate after the reset
    // counts in full.
    RESDATA_NewBlock(&t_, 10);
    ASSERT_EQ(t_.block_count, 2);
    char* block0 = t_.blocks[0];

    RESDATA_Reset(&t_);
    EXPECT_EQ(t_.estimate, 220 * 5 + 5050 * 8 + 50000 + 200000);
    EXPECT_EQ(t_.row_count, 0);
    EXPECT_EQ(t_.col_count, 0);
    EXPECT_EQ(t_.text, nullptr);
    EXPECT_EQ(t_.truncated, 0);
    EXPECT_EQ(t_.binary_filled, 0);
    EXPECT_EQ(t_.named_header, 0);
    EXPECT_EQ(t_.col_capacity, 220);
    EXPECT_EQ(t_.row_capacity, 5050);
    EXPECT_EQ(t_.block_count, 2);

    // Writing starts again at the start of block 0, then reuses block 1.
    RESDATA_Header_Data(&t_, nullptr, kInt, 60000);
    RESDATA_Fill_Binary(&t_, big.data(), 1000);
    EXPECT_EQ(t_.rows[0][0], block0);
    // Block 0 holds 1000 bytes by now, so another 60000 do not fit its 50000. The kept block 1 is
    // taken instead of a new one, and block_count stays 2.
    RESDATA_Fill_Binary(&t_, big.data(), 60000);
    EXPECT_EQ(t_.rows[1][0], t_.blocks[1]);
    EXPECT_EQ(t_.block_count, 2);
}

// The rows' cell-pointer arrays are not cells: the blocks and the estimate
// follow the cells alone, by the estimate's rule, however many rows there
// are; after a reset the same memory holds the next rows' arrays.
TEST_F(ResdataTest, RowArraysStayOutsideTheBlockPool) {
    for (const char* name : {"A", "B", "C"}) RESDATA_Header_Data(&t_, name, kInt, 4);
    const int32_t kRows = 30000;
    // The first round makes the blocks and row slots. The second finds them all kept by the reset,
    // so its estimate grows only by the 12 counted for each row.
    for (int round = 0; round < 2; round++) {
        RESDATA_Reset(&t_);
        for (const char* name : {"A", "B", "C"}) RESDATA_Header_Data(&t_, name, kInt, 4);
        // The model: 3 names of 2 bytes in block 0, then 4-byte cells.
        int64_t estimate = t_.estimate, offset = 6, block = 50000;
        int32_t blocks_made = 0;
        for (int32_t r = 0; r < kRows; r++) {
            // Reads the table's capacity before the row is filled. In the first round it goes from
            // 50 in steps of 5000 to 30050, six steps for 30000 rows; in the second it is already
            // large enough.
            if (r >= t_.row_capacity) estimate += 40000;
            estimate += 3 * 4;
            for (int c = 0; c < 3; c++) {
                // The same rule as in BlockPlacement. Starting at 6, block 0 takes 12498 cells and
                // ends at 49998; a further block takes 49999. The 90000 cells therefore need two
                // blocks besides block 0.
                if (offset + 4 >= block) {
                    block = 200000;
                    offset = 0;
                    if (round == 0) {
                        estimate += block;
                        blocks_made++;
                    }
                }
                offset += 4;
                FillInt(r * 3 + c);
            }
            // A sample of the rows is enough here: the estimate is a running sum, so an error in
            // between would still show at the next row compared.
            if (r % 997 == 0 || r == kRows - 1) {
                ASSERT_EQ(t_.estimate, estimate) << r;
            }
        }
        if (round == 0) {
            EXPECT_EQ(t_.block_count, 1 + blocks_made);
        }
        for (int32_t r = 0; r < kRows; r += 1013) {
            for (int c = 0; c < 3; c++) ASSERT_EQ(IntCell(t_, r, c), r * 3 + c);
        }
    }
    // Deleting rows keeps the others' cells where they were.
    RESDATA_DelRow(&t_, 0);
    // Row 0 is already gone, so index 500 is what was row 501. Afterwards index 499 holds the old
    // row 500 and index 500 the old row 502, as the checks below expect.
    RESDATA_DelRow(&t_, 500);
    EXPECT_EQ(IntCell(t_, 0, 0), 3);
    EXPECT_EQ(IntCell(t_, 499, 2), 500 * 3 + 2);
    EXPECT_EQ(IntCell(t_, 500, 1), 502 * 3 + 1);
}

// A second fill after a reset takes no new memory for its rows' arrays.
TEST(Resdata, ResetReusesTheRowArrays) {
    RESDATA t;
    RESDATA_Init(&t);
    // Resets before filling, so the second call runs on everything the first one left. Values
    // count up through the cells: row r holds 2 * r and 2 * r + 1, which makes the last cell
    // 39999.
    auto fill = [&t](int32_t rows) {
        RESDATA_Reset(&t);
        RESDATA_Header_Data(&t, "A", kInt, 4);
        RESDATA_Header_Data(&t, "B", kInt, 4);
        for (int32_t v = 0; v < 2 * rows; v++) RESDATA_Fill_Binary(&t, &v, 4);
        // A cached text makes one more array per row, from the same memory.
        RESDATA_XY_SetText(&t, 0, 0, "zero");
    };
    fill(20000);
    // Measured after the first fill, so blocks, slots, row arrays and text cache are already
    // included. An equal second fill must end at the same amount.
    size_t before = foundation_test::HeapBytes();
    fill(20000);
    EXPECT_HEAP_BACK(before);
    EXPECT_EQ(t.row_count, 20000);
    EXPECT_STREQ(t.text[0][0], "zero");
    EXPECT_EQ(t.text[19999][1], nullptr);
    int32_t v;
    memcpy(&v, t.rows[19999][1], 4);
    EXPECT_EQ(v, 39999);
    RESDATA_Free(&t);
}

// Neither block 0 with 50000 bytes nor the kept block 1 with 200000 can take 250000, so both are
// passed over and a third is made. The skipped blocks remain in the table and in block_count.
TEST_F(ResdataTest, AfterResetAValueSkipsAKeptBlockTooSmallForIt) {
    RESDATA_Header_Data(&t_, nullptr, kInt, 250000);
    std::vector<char> v(250000, 'w');
    RESDATA_Fill_Binary(&t_, v.data(), 60000);  // makes block 1 of 200000
    RESDATA_Reset(&t_);
    RESDATA_Header_Data(&t_, nullptr, kInt, 250000);
    RESDATA_Fill_Binary(&t_, v.data(), 250000);
    EXPECT_EQ(t_.block_count, 3);
    EXPECT_EQ(t_.block_sizes[2], 250000);
    EXPECT_EQ(t_.rows[0][0], t_.blocks[2]);
    EXPECT_EQ(memcmp(t_.rows[0][0], v.data(), v.size()), 0);
}

TEST(Resdata, FreeAndPreset) {
    size_t before = foundation_test::HeapBytes();
    foundation_test::StartCapture();
    RESDATA t;
    RESDATA_Init(&t);
    RESDATA_Header_Data(&t, "A", kInt, 4);
    int32_t v = 1;
    // Sixty rows pass the 50 initial slots, so the arrays made by growth have to be freed as well
    // as the first ones.
    for (int r = 0; r < 60; r++) RESDATA_Fill_Binary(&t, &v, 4);
    RESDATA_XY_SetText(&t, 0, 0, "1");
    RESDATA_NewBlock(&t, 5);
    RESDATA_Fill_Binary(&t, &v, 4);  // lands in the extra block
    RESDATA_Free(&t);
    EXPECT_HEAP_BACK(before);
    // The value -1 marks a freed table. A second RESDATA_Free leaves it as it is, and
    // RESDATA_Renew can make a working table of it again.
    EXPECT_EQ(t.block_count, -1);
    EXPECT_EQ(t.col_capacity, -1);
    EXPECT_EQ(t.row_capacity, -1);
    EXPECT_EQ(t.estimate, 0);
    EXPECT_EQ(t.row_count, 0);
    EXPECT_EQ(t.rows, nullptr);
    RESDATA_Free(&t);  // a second free does nothing
    EXPECT_EQ(t.block_count, -1);

    RESDATA p;
    RESDATA_Preset(&p);
    EXPECT_EQ(p.no_storage, 1);
    EXPECT_EQ(p.row_count, 0);
    EXPECT_EQ(p.col_count, 0);
    EXPECT_EQ(p.truncated, 0);
    RESDATA_Free(&p);
    EXPECT_EQ(p.no_storage, 1);

    // A preset table that is reset owns what it fills from then on.
    RESDATA_Reset(&p);
    EXPECT_EQ(p.no_storage, 0);
    RESDATA_Header_Data(&p, "X", kChar, 9);
    RESDATA_Fill_Binary(&p, "abc", 4);
    EXPECT_STREQ(p.rows[0][0], "abc");
    EXPECT_STREQ(p.names[0], "X");
    RESDATA_Free(&p);
    EXPECT_HEAP_BACK(before);

    // So does one filled while still preset.
    RESDATA_Preset(&p);
    // Adding a column or a cell to a preset table makes it take storage, which clears no_storage;
    // from then on RESDATA_Free has something to release.
    RESDATA_Header_Data(&p, "X", kChar, 9);
    RESDATA_Fill_Binary(&p, "abc", 4);
    RESDATA_XY_SetText(&p, 0, 0, "abc");
    EXPECT_EQ(p.no_storage, 0);
    RESDATA_Free(&p);
    EXPECT_EQ(p.block_count, -1);
    EXPECT_EQ(p.rows, nullptr);
    EXPECT_HEAP_BACK(before);
    foundation_test::StopCapture();
}

// A row that has been begun is not in row_count, so freeing by that count alone would miss its
// array. The heap check covers a half row dropped by Reset and, after it, a complete row freed at
// the end.
TEST(Resdata, HalfFilledRowIsFreedToo) {
    size_t before = foundation_test::HeapBytes();
    RESDATA t;
    RESDATA_Init(&t);
    RESDATA_Header_Data(&t, "A", kInt, 4);
    RESDATA_Header_Data(&t, "B", kInt, 4);
    RESDATA_Fill_Null(&t);
    EXPECT_EQ(t.row_count, 0);
    EXPECT_EQ(t.cur_col, 1);
    RESDATA_Reset(&t);
    RESDATA_Header_Data(&t, "A", kInt, 4);
    RESDATA_Fill_Null(&t);
    EXPECT_EQ(t.row_count, 1);
    RESDATA_Header_Data(&t, "B", kInt, 4);  // refused
    RESDATA_Free(&t);
    EXPECT_HEAP_BACK(before);
}

// With no columns there is no cell to fill, so all three ways of filling must return without
// beginning a row; rows[0] staying null shows that no array was made.
TEST(Resdata, FillWithoutColumnsStoresNothing) {
    RESDATA t;
    RESDATA_Init(&t);
    RESDATA_Fill(&t, "x");
    RESDATA_Fill_Null(&t);
    int32_t v = 0;
    RESDATA_Fill_Binary(&t, &v, 4);
    EXPECT_EQ(t.row_count, 0);
    EXPECT_EQ(t.rows[0], nullptr);
    RESDATA_Free(&t);
}

// A table whose rows point into records grows, counts its memory and is
// cut exactly as one filled with copies of the same values, takes no block
// memory for them, and reads the same cells; deleting rows and a reset work
// on it as on any table.
TEST(Resdata, RowsOfRecordsCountAsCopiedRowsDo) {
    foundation_test::StartCapture();
    const char types[] = {kInt, kChar, kBin, '3'};
    const int32_t sizes[] = {4, 30, 10, 8};
    // Column c of a row is found in record index[c] at byte offset[c]. Record 0 has 34 bytes, an
    // integer and a 30-byte text; record 1 has 20, a BINARY of 10 at the start and an 8-byte value
    // at 12.
    const int32_t index[] = {0, 0, 1, 1};
    const int32_t offset[] = {0, 4, 0, 12};
    RESDATA copied, referring;
    RESDATA_Init(&copied);
    RESDATA_Init(&referring);
    for (int c = 0; c < 4; c++) {
        RESDATA_Header_Data(&copied, "C", types[c], sizes[c]);
        RESDATA_Header_Data(&referring, "C", types[c], sizes[c]);
    }
    // Switches the table to pointing into two records for each row. It comes after the header and
    // before the first row, and each column then gets its place.
    RESDATA_Refer(&referring, 2);
    for (int c = 0; c < 4; c++) RESDATA_ReferColumn(&referring, c, index[c], offset[c]);
    const int rows = 30000;
    // Made at full size at once: the table keeps pointers into these strings, so they must not
    // move or change for as long as its cells are read.
    std::vector<std::string> records(2 * rows);
    uint32_t seed = 7;
    // A fixed start value gives the same records on every run. The arithmetic is unsigned, so its
    // overflow wraps in a defined way.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    for (int r = 0; r < rows; r++) {
        std::string& a = records[2 * r];
        std::string& b = records[2 * r + 1];
        a.assign(34, '\0');
        b.assign(20, '\0');
        const int32_t id = r;
        memcpy(a.data(), &id, 4);
        // At most 29 characters in a field of 30 that was filled with zeros, so the text always
        // has its NUL.
        const size_t len = next() % 30;
        for (size_t i = 0; i < len; i++) a[4 + i] = static_cast<char>('a' + next() % 26);
        // From 0 to 8, so with its two length bytes the value stays within the column's 10 bytes.
        const int16_t n = static_cast<int16_t>(next() % 9);
        memcpy(b.data(), &n, 2);
        for (int i = 0; i < n; i++) b[2 + i] = static_cast<char>(next());
        const double v = r * 0.5;
        memcpy(b.data() + 12, &v, 8);
        for (int c = 0; c < 4; c++)
            RESDATA_Fill_Binary(&copied, records[2 * r + index[c]].data() + offset[c], sizes[c]);
        const char* pair[] = {a.data(), b.data()};
        RESDATA_Fill_Records(&referring, pair);
        // Compared after each row, so both tables must change blocks and add slots at the same
        // row, not just end with equal sums.
        ASSERT_EQ(referring.estimate, copied.estimate) << r;
        ASSERT_EQ(referring.block_count, copied.block_count) << r;
        ASSERT_EQ(referring.cur_block, copied.cur_block) << r;
        ASSERT_EQ(referring.offset, copied.offset) << r;
        ASSERT_EQ(referring.row_count, copied.row_count) << r;
        ASSERT_EQ(referring.row_capacity, copied.row_capacity) << r;
    }
    EXPECT_GT(copied.block_count, 4);
    // The blocks are counted as if the values had been copied, but no memory stands behind them.
    // Block 0 is left out because it holds the column names.
    for (int32_t b = 1; b < referring.block_count; b++) EXPECT_EQ(referring.blocks[b], nullptr) << b;
    // Column 0 of the copied table holds the row's original number, which leads to its records
    // even after deletions have moved the rows. The cell must be the address inside the record
    // itself, not merely equal bytes.
    auto same_cells = [&](int32_t r) {
        for (int c = 0; c < 4; c++) {
            const char* cell = RESDATA_Cell(&referring, r, c);
            ASSERT_EQ(cell,
                      records[2 * static_cast<size_t>(IntCell(copied, r, 0)) + index[c]].data() + offset[c]);
            // Compares only the bytes that are stored: a text with its NUL, a BINARY with its
            // length bytes, anything else in full. One byte of the BINARY length is enough because
            // it is at most 8 and its low byte comes first.
            const size_t n = types[c] == kChar ? strlen(cell) + 1 : types[c] == kBin ? 2 + cell[0] : sizes[c];
            ASSERT_EQ(memcmp(cell, RESDATA_Cell(&copied, r, c), n), 0) << r << ", " << c;
        }
    };
    // A failed ASSERT inside the lambda only leaves the lambda; the wrapper is what ends the test
    // at the first bad row.
    for (int32_t r = 0; r < rows; r++) ASSERT_NO_FATAL_FAILURE(same_cells(r));
    std::vector<unsigned char> drop(rows);
    for (int r = 0; r < rows; r++) drop[r] = r % 3 == 0;
    RESDATA_DelRows(&copied, drop.data());
    RESDATA_DelRows(&referring, drop.data());
    ASSERT_EQ(referring.row_count, copied.row_count);
    EXPECT_EQ(referring.estimate, copied.estimate);
    for (int32_t r = 0; r < referring.row_count; r++) ASSERT_NO_FATAL_FAILURE(same_cells(r));
    // Reset: the table holds cells again.
    RESDATA_Reset(&referring);
    EXPECT_EQ(referring.ref_count, 0);
    RESDATA_Header_Data(&referring, "I", kInt, 4);
    const int32_t v = 42;
    RESDATA_Fill_Binary(&referring, &v, 4);
    EXPECT_EQ(IntCell(referring, 0, 0), 42);
    EXPECT_NE(referring.blocks[0], nullptr);
    RESDATA_Free(&copied);
    RESDATA_Free(&referring);
    EXPECT_EQ(Messages(), "");
    foundation_test::StopCapture();
}

// EXPECT_EXIT runs its statement in a child process, so the table here is unchanged after each
// fatal call and serves for the next one.
TEST(ResdataDeath, FatalPaths) {
    RESDATA t;
    RESDATA_Init(&t);
    RESDATA_Header_Data(&t, "C", kChar, 3);
    const char abc[3] = {'A', 'B', 'C'};  // no NUL anywhere: must not be read past
    EXPECT_EXIT(RESDATA_Fill_Binary(&t, abc, 3), ::testing::ExitedWithCode(1),
                "\\(RESDATA_Fill_Binary\\) String too long \\('ABC\\[\\.\\.\\.\\]'\\)\n");
    // Two characters and the NUL fill the length of 3 exactly and are accepted. This also gives
    // the table its single cell, so row 1 and column 1 below are just outside it.
    RESDATA_Fill_Binary(&t, "AB", 3);
    EXPECT_EXIT(RESDATA_XY_Fill_Binary(&t, 0, 0, abc, 3), ::testing::ExitedWithCode(1),
                "\\(RESDATA_XY_Fill_Binary\\) String too long\n");
    EXPECT_EXIT(RESDATA_XY_Fill(&t, 1, 0, "x"), ::testing::ExitedWithCode(1),
                "\\(RESDATA_XY_Fill\\) Invalid Row/Column\n");
    EXPECT_EXIT(RESDATA_XY_Fill(&t, 0, 1, "x"), ::testing::ExitedWithCode(1),
                "\\(RESDATA_XY_Fill\\) Invalid Row/Column\n");
    EXPECT_EXIT(RESDATA_XY_Fill_Binary(&t, -1, 0, "x", 2), ::testing::ExitedWithCode(1),
                "\\(RESDATA_XY_Fill_Binary\\) Invalid Row/Column\n");
    RESDATA_Free(&t);
    // A table of records checks their texts as it would copies, and has no
    // cells of its own to replace.
    RESDATA r;
    RESDATA_Init(&r);
    RESDATA_Header_Data(&r, "C", kChar, 3);
    RESDATA_Refer(&r, 1);
    const char* record[] = {abc};
    // The message names RESDATA_Fill_Binary although RESDATA_Fill_Records was called, so an
    // overlong text is reported alike for both kinds of table.
    EXPECT_EXIT(RESDATA_Fill_Records(&r, record), ::testing::ExitedWithCode(1),
                "\\(RESDATA_Fill_Binary\\) String too long \\('ABC\\[\\.\\.\\.\\]'\\)\n");
    const char* fine[] = {"AB"};
    RESDATA_Fill_Records(&r, fine);
    // Cell 0, 0 exists and can be read, but it belongs to the caller's record; replacing it is
    // rejected as if the position were invalid.
    EXPECT_EXIT(RESDATA_XY_Fill_Binary(&r, 0, 0, "x", 2), ::testing::ExitedWithCode(1),
                "\\(RESDATA_XY_Fill_Binary\\) Invalid Row/Column\n");
    RESDATA_Free(&r);
}

TEST(ResdataDeath, AThousandBlocksAtMost) {
    // Init has made block 0, so the loop starts at 1 and adds 999 more, each of 200000 bytes even
    // for a request of 1. If the count or the last size is wrong the child leaves with 5, which
    // cannot be mistaken for the expected exit code 1.
    EXPECT_EXIT(
        {
            RESDATA t;
            RESDATA_Init(&t);
            for (int i = 1; i < RESDATA_MAXBLOCKS; i++) RESDATA_NewBlock(&t, 1);
            if (t.block_count != 1000 || t.block_sizes[999] != 200000) _exit(5);
            RESDATA_NewBlock(&t, 1);
        },
        ::testing::ExitedWithCode(1), "\\(RESDATA\\) Out of memory \\(max = 1000\\)\n");
}

}  // namespace
