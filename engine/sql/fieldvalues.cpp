// Values of a request read into attributes' fields: literal value tokens
// (INSERT, UPDATE), typed STD values (INSERT STD, INSERT LOAD, UPDATE STD),
// and the writing of a converted value into a row.
#include "engine/sql/fieldvalues.h"

#include <cstdio>
#include <cstring>

#include "engine/codec.h"
#include "engine/entry/dispatch.h"
#include "engine/sql/scratch.h"
#include "engine/values/binlit.h"

namespace {

// The decoded BINARY literals of the running statement, back to back.
SCRATCH Binaries;

// Used wherever a token or its payload cannot be read; VALUE_ReadLiteral returns this result
// directly as its own failure value.
int ReadFail(const VALUE_TEXTS& x, const char* msg) {
    if (x.read_fail_tag != nullptr) return Frame_ReadFail(x.read_fail_tag, msg);
    DBresult_error(msg);
    return 0;
}

// Whether a value token of the kind can go into an attribute of the type.
bool Takes(char type, char tok) {
    // An integer literal may widen into a FLOAT attribute, but a float literal is never narrowed
    // into an integer one. The default arm assumes a string token, which holds because
    // VALUE_ReadLiteral has refused all other kinds before it calls this.
    switch (tok) {
        case DBTK_IntValue: return type == DBTK_SMALLINT || type == DBTK_INTEGER || type == DBTK_FLOAT;
        case DBTK_FloatValue: return type == DBTK_FLOAT;
        default:  // DBTK_StringValue
            return type == DBTK_CHARACTER || type == DBTK_BINARY || type == DBTK_DATE || type == DBTK_TIME ||
                   type == DBTK_TIMESTAMP;
    }
}

// A text into the item for a CHARACTER, BINARY, DATE, TIME or TIMESTAMP attribute.
int ReadText(const char* text, SETITEM* it, int32_t* binary_used, const VALUE_TEXTS& x) {
    const ATTRIB* a = it->attrib;
    switch (a->type) {
        case DBTK_CHARACTER: {
            // The attribute's size counts the closing NUL, so a size of 11 allows n = 10
            // characters; a text of exactly 10 passes and one of 11 is refused.
            int32_t n = a->size - 1;
            int32_t len = static_cast<int32_t>(strlen(text));
            if (len > n) {
                DBresult_errorfmt(x.too_long, len, text, len, a->name, n);
                return 0;
            }
            // Only the pointer is kept, so the text must stay in place until VALUE_Write has
            // copied it.
            it->text = text;
            return 1;
        }
        case DBTK_BINARY: {
            // Two bytes of the size hold the value's own length, so a size of 18 leaves n = 16
            // bytes of data.
            int32_t n = a->size - 2;
            char* dest = SCRATCH_Reserve(&Binaries, *binary_used + a->size) + *binary_used;
            memset(dest, 0, static_cast<size_t>(a->size));
            // The decoded bytes go behind the two-byte length, the layout that VALUE_Write reads
            // back.
            if (!BINARY_FromString(text, dest + 2, dest, n)) {
                DBresult_errorfmt(x.bad_binary, text, a->name, n);
                return 0;
            }
            // The offset is kept instead of a pointer, because a later reserve may move the
            // storage. Two values of size 18 get offsets 0 and 18 and leave *binary_used at 36; a
            // text that fails to decode does not advance it.
            it->ival = *binary_used;
            *binary_used += a->size;
            return 1;
        }
        case DBTK_DATE:
            if (!StrgToDate(&it->date, text)) {
                DBresult_errorfmt(x.bad_date, text);
                return 0;
            }
            return 1;
        case DBTK_TIME:
            if (!StrgToTime(&it->time, text)) {
                DBresult_errorfmt(x.bad_time, text);
                return 0;
            }
            return 1;
        default:  // DBTK_TIMESTAMP
            // VALUE_Write copies all DBDATI_SIZE bytes, so a byte the parser does not set must
            // have a fixed value.
            memset(&it->dati, 0, sizeof it->dati);
            if (!StrgToDati(&it->dati, text)) {
                DBresult_errorfmt(x.bad_timestamp, text);
                return 0;
            }
            return 1;
    }
}

}  // namespace

// Works in three steps: the token's kind, its payload, then the conversion into the item. After a
// failed read *off holds the reader's negative result, so the caller cannot go on reading from it.
int VALUE_ReadLiteral(const char* squery, int length, int* off, SETITEM* it, int32_t* binary_used,
                      const VALUE_TEXTS* texts) {
    const VALUE_TEXTS& x = *texts;
    const ATTRIB* a = it->attrib;
    char msg[DBTOK_MSGSIZE];
    char tok = 0;
    *off = DBtok_gettoken(*off, squery, length, &tok, msg);
    if (*off < 0) return ReadFail(x, msg);
    if (tok != DBTK_IntValue && tok != DBTK_FloatValue && tok != DBTK_StringValue) {
        DBresult_error(x.illegal_value);
        return 0;
    }
    // Computed once but tested in two places: the statement's texts decide whether a wrong type or
    // an unreadable payload is reported first when a value has both.
    const bool takes = Takes(a->type, tok);
    if (!takes && x.type_before_payload) {
        DBresult_errorfmt(x.illegal_type, a->name);
        return 0;
    }
    int32_t v = 0;
    double d = 0;
    const char* text = nullptr;
    if (tok == DBTK_IntValue)
        *off = DBtok_getint(*off, squery, length, &v, msg);
    else if (tok == DBTK_FloatValue)
        *off = DBtok_getfloat(*off, squery, length, &d, msg);
    else
        *off = DBtok_getstring(*off, squery, length, &text, msg);
    if (*off < 0) return ReadFail(x, msg);
    if (!takes) {
        DBresult_errorfmt(x.illegal_type, a->name);
        return 0;
    }
    if (tok == DBTK_StringValue) return ReadText(text, it, binary_used, x);
    if (tok == DBTK_FloatValue) {
        it->fval = d;
    } else if (a->type == DBTK_FLOAT) {
        it->fval = v;
    } else {
        // The range is checked here because VALUE_Write narrows to 16 bits without a test: 40000
        // would be stored as -25536.
        if (a->type == DBTK_SMALLINT && (v < -32768 || v > 32767)) {
            DBresult_errorfmt(x.short_range, v, a->name);
            return 0;
        }
        it->ival = v;
    }
    return 1;
}

// Must run before VALUE_Write, which reads a BINARY value through the item's text. An offset of 18
// becomes the address 18 bytes into the storage as it lies now.
void VALUE_PointBinaries(SETITEM* items, int n) {
    for (int i = 0; i < n; i++)
        if (items[i].type == DBTK_BINARY) items[i].text = Binaries.data + items[i].ival;
}

// Checks nothing itself: lengths and ranges must already hold, as they do after VALUE_ReadLiteral.
// The numeric fields are copied with memcpy, so their offsets in the row need no alignment.
void VALUE_Write(const SETITEM* it, char* row) {
    const ATTRIB* a = it->attrib;
    char* f = row + a->offset;
    switch (a->type) {
        case DBTK_CHARACTER: StrgPadCopy(f, it->text, a->size); break;
        case DBTK_SMALLINT: {
            int16_t v = static_cast<int16_t>(it->ival);
            memcpy(f, &v, 2);
            break;
        }
        case DBTK_INTEGER: memcpy(f, &it->ival, 4); break;
        case DBTK_FLOAT: memcpy(f, &it->fval, 8); break;
        case DBTK_DATE: memcpy(f, it->date.b, DBDATE_SIZE); break;
        case DBTK_TIME: memcpy(f, it->time.b, DBTIME_SIZE); break;
        case DBTK_TIMESTAMP: memcpy(f, it->dati.b, DBDATI_SIZE); break;
        case DBTK_BINARY: {
            // The stored length decides how much is copied. With a size of 18 and n = 5, 7 bytes
            // are copied and the other 11 stay zero, so nothing of an earlier value remains in the
            // row.
            int16_t n = 0;
            memcpy(&n, it->text, 2);
            memset(f, 0, static_cast<size_t>(a->size));
            memcpy(f, it->text, static_cast<size_t>(n) + 2);
            break;
        }
        default: break;
    }
}

void StrgPadCopy(char* field, const char* text, int32_t size) {
    int32_t n = size - 1;
    if (n < 0) return;
    // The search stops after n characters, so a longer text is cut and nothing behind them is
    // read. With size 6, "abc" becomes "abc", two blanks and the NUL; with size 1 only the NUL is
    // written.
    int32_t len = static_cast<int32_t>(strnlen(text, static_cast<size_t>(n)));
    memcpy(field, text, static_cast<size_t>(len));
    memset(field + len, ' ', static_cast<size_t>(n - len));
    field[n] = '\0';
}

// Fields are written as they are read, so after -1 the row may hold the values that preceded the
// bad one and must not be used.
int VALUE_ReadStdRow(TABLE* t, char* rowdata, const char* squery, int length, int off,
                     const STDVALUE_TEXTS* texts) {
    const STDVALUE_TEXTS& x = *texts;
    char msg[DBTOK_MSGSIZE];
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
        ATTRIB* a = e != nullptr ? static_cast<ATTRIB*>(e->data) : nullptr;
        // An empty slot consumes no input: the request carries values only for the attributes that
        // exist.
        if (a == nullptr) continue;
        char code = 0;
        off = DBtok_gettoken(off, squery, length, &code, msg);
        if (off < 0) {
            DBresult_error(msg);
            return -1;
        }
        // The code must match exactly; unlike a literal, an integer is not converted for a FLOAT
        // attribute.
        if (code != a->type) {
            DBresult_errorfmt(x.wrong_type, a->name, t->name, a->type, code);
            return -1;
        }
        int L = 0;
        const char* v = nullptr;
        off = SQUERY_GetValue(off, squery, length, &L, &v, msg);
        if (off < 0) {
            DBresult_error(msg);
            return -1;
        }
        char* f = rowdata + a->offset;
        switch (a->type) {
            case DBTK_CHARACTER: {
                int32_t n = a->size - 1;
                // L counts the NUL as well, so with n = 10 up to 11 bytes are accepted; the
                // message reports L - 1 as the text's length.
                if (L > n + 1) {
                    int shown = static_cast<int>(strnlen(v, static_cast<size_t>(L)));
                    if (shown > 200) shown = 200;  // a view of the value, not all of it
                    DBresult_errorfmt(x.too_long, shown, v, L - 1, a->name, n);
                    return -1;
                }
                // Needed for the one-byte case, which sets at most the first byte; otherwise
                // StrgPadCopy overwrites the whole field.
                memset(f, 0, static_cast<size_t>(a->size));
                if (L == 1) {
                    // One byte, sent without its NUL or the NUL alone (the empty text).
                    if (a->size >= 2) f[0] = v[0];
                    break;
                }
                // A NUL within the L bytes guarantees that StrgPadCopy stops inside the value and
                // does not run on into the request.
                if (L == 0 || memchr(v, '\0', static_cast<size_t>(L)) == nullptr) {
                    DBresult_errorfmt(x.bad_text, a->name);
                    return -1;
                }
                StrgPadCopy(f, v, a->size);
                break;
            }
            case DBTK_BINARY: {
                int32_t n = a->size - 2;
                if (L > n + 2) {
                    char view[48];
                    // The bytes may not be printable, so the message shows their count instead.
                    snprintf(view, sizeof view, "<%d bytes>", L - 2);
                    DBresult_errorfmt(x.too_long, static_cast<int>(strlen(view)), view, L - 2, a->name, n);
                    return -1;
                }
                // Stays -1 in the message when the value is too short to hold a length.
                int16_t own = -1;
                if (L >= 2) memcpy(&own, v, 2);
                // The value's own length must agree with the length sent: 7 bytes must state 5.
                // Code that later copies by the stored length, as VALUE_Write does, depends on
                // this.
                if (L < 2 || own != L - 2) {
                    DBresult_errorfmt(x.bad_binary, L, static_cast<int>(own), a->name);
                    return -1;
                }
                memset(f, 0, static_cast<size_t>(a->size));
                memcpy(f, v, static_cast<size_t>(L));
                break;
            }
            default:
                // The remaining types have a fixed width, so only an exact length fills the field
                // without leaving old bytes or overrunning it.
                if (L != a->size) {
                    DBresult_errorfmt(x.wrong_length, L, a->name, a->size);
                    return -1;
                }
                memcpy(f, v, static_cast<size_t>(L));
                // The pad byte of a timestamp carries nothing and no
                // comparison looks at it; kept 0, so that equal values are
                // equal bytes for the unique indexes.
                if (a->type == DBTK_TIMESTAMP) f[DBDATI_PAD_OFFSET] = 0;
                break;
        }
    }
    return off;
}
