// Table definition strings and the table dump file (see dump.h).
#include "dozur/dump.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "dozur/alloc.h"
#include "dozur/clock.h"
#include "dozur/dates.h"
#include "dozur/handle.h"
#include "dozur/session.h"
#include "dozur/types.h"
#include "dozur/valuestr.h"
#include "engine/dates.h"
#include "foundation/growth.h"
#include "foundation/msg.h"

namespace {

// Room the save buffer keeps behind the header at first; it grows by half.
constexpr int64_t SAVE_FIRSTROOM = 100007;
// Record sizes outside 1..10,000 mean a record that was never set up.
constexpr int RECORD_MAXSIZE = 10000;
// Attribute names are kept this long for messages (matching uses them whole).
constexpr int NAME_SHOWN = 256;

struct ATTRDEF {
    const char* name;  // into the definition text, up to its ','
    int namelen;
    int type, size, offset;
    char shown[NAME_SHOWN];  // NUL-terminated copy for messages
};

// Reads an int as "%d" does (blanks, a sign, digits); null when there is
// none or it does not fit an int.
const char* ScanInt(const char* p, int* out) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p))) return nullptr;
    int64_t v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > int64_t(INT32_MAX) + 1) return nullptr;
    }
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return nullptr;
    *out = int(v);
    return p;
}

// "%d,%d" (and more with n > 2) from the start of a text.
bool ScanInts(const char* p, int n, int* out) {
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            if (*p != ',') return false;
            p++;
        }
        p = ScanInt(p, &out[i]);
        if (p == nullptr) return false;
    }
    return true;
}

// "NAME,TYP,SIZE,IDX": a name of at least one character up to its ',',
// then three ints.
bool ScanAttrib(const char* p, ATTRDEF* d) {
    const char* comma = strchr(p, ',');
    if (comma == nullptr || comma == p) return false;
    d->name = p;
    d->namelen = int(comma - p);
    const int shown = d->namelen < NAME_SHOWN - 1 ? d->namelen : NAME_SHOWN - 1;
    memcpy(d->shown, p, size_t(shown));
    d->shown[shown] = '\0';
    int v[3];
    if (!ScanInts(comma + 1, 3, v)) return false;
    d->type = v[0];
    d->size = v[1];
    d->offset = v[2];
    return true;
}

// Text of attribute n: behind the (n+1)-th '|'; null when there is none.
const char* AttribText(const char* def, int n) {
    if (n < 0) return nullptr;
    const char* p = def;
    for (int i = 0; i <= n; i++) {
        p = strchr(p, '|');
        if (p == nullptr) return nullptr;
        p++;
    }
    return p;
}

// An attribute must lie inside its record, or copying it would reach past it.
bool InsideRecord(const ATTRDEF* d, int record_size) {
    return d->size >= 0 && d->offset >= 0 && int64_t(d->offset) + d->size <= record_size;
}

// "(fn) Attribute '...' does not fit its record ..." for an attribute that
// InsideRecord refuses.
void OutsideRecord(const char* fn, const ATTRDEF* d, int record_size) {
    MSG_Print("(%s) Attribute '%s' does not fit its record (offset %d, size %d, record %d bytes)!\n", fn,
              d->shown, d->offset, d->size, record_size);
}

// Attribute n of the definition, for a copy into or out of `record`: it must
// lie inside the definition's record (its SIZE) and inside the record given,
// which tells its own size in its first word when it was set up (every
// record starts with it). 1 with the attribute in *d; -1 when there is no
// attribute n; 0 after a message from fn when it is malformed or does not fit.
int RecordAttrib(const char* definition, int n, const void* record, const char* fn, ATTRDEF* d) {
    const char* a = AttribText(definition, n);
    if (a == nullptr) return -1;
    if (!ScanAttrib(a, d) || d->size < 0 || d->offset < 0) {
        MSG_Print("(%s) Syntax error 'NAME,TYP,SIZE,IDX'!\n", fn);
        return 0;
    }
    int head[2];
    if (!ScanInts(definition, 2, head)) {
        MSG_Print("(%s) Syntax error in definition 'TBL,SIZE'!\n", fn);
        return 0;
    }
    int room = head[1];
    if (record != nullptr && room >= int(sizeof(int32_t))) {
        int32_t own = 0;
        memcpy(&own, record, sizeof own);
        if (own >= 1 && own <= RECORD_MAXSIZE && own < room) room = own;
    }
    if (!InsideRecord(d, room)) {
        OutsideRecord(fn, d, room);
        return 0;
    }
    return 1;
}

bool SameName(const ATTRDEF* a, const ATTRDEF* b) {
    if (a->namelen != b->namelen) return false;
    for (int i = 0; i < a->namelen; i++) {
        if (tolower(static_cast<unsigned char>(a->name[i])) !=
            tolower(static_cast<unsigned char>(b->name[i])))
            return false;
    }
    return true;
}

// ---- reading blocks ----

char Header[TABLE_FILE_HEADERSIZE];
ATTRDEF FileAttrs[TABLE_FILE_MAXATTRIBS];
int FileAttrCount = 0;

// Bytes left in the file from its position; -1 when it cannot tell.
int64_t BytesLeft(FILE* f) {
    const long cur = ftell(f);
    if (cur < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = ftell(f);
    if (fseek(f, cur, SEEK_SET) != 0 || end < 0) return -1;
    return int64_t(end) - cur;
}

// A read of the dump file that gave out: "(fn) text", and why when the
// system failed (an end of file is no failure of the system).
void ReadFailed(FILE* f, const char* fn, const char* text) {
    const int err = ferror(f) ? errno : 0;
    MSG_Print("(%s) %s\n", fn, text);
    if (err != 0) MSG_PrintReason(err);
}

// Reads a block header into Header and its count, table id and record size;
// `fn` names the reader in its messages.
int ReadHeader(FILE* f, const char* fn, int* count, int* table, int* size) {
    int n = 0;
    for (;;) {
        const int c = fgetc(f);
        if (c == EOF) {
            ReadFailed(f, fn, "Unexpected end of file!");
            return 0;
        }
        if (n == TABLE_FILE_HEADERSIZE - 1) {
            MSG_Print("(%s) Definition too long (max = %d)!\n", fn, TABLE_FILE_HEADERSIZE);
            return 0;
        }
        Header[n++] = char(c);
        if (c == 0) break;
    }
    int v[3];
    // A negative count or size would make the block's length meaningless,
    // and records of no bytes would let a short file claim any count.
    if (!ScanInts(Header, 3, v) || v[0] < 0 || v[2] < 0 || (v[0] > 0 && v[2] == 0)) {
        MSG_Print("(%s) Syntax error in definition 'TBL,SIZE'!\n", fn);
        return 0;
    }
    // The records the header claims must be in the file: the work of
    // loading or passing over them is then bounded by the file's size.
    const int64_t left = BytesLeft(f);
    if (left >= 0 && int64_t(v[0]) * v[2] > left) {
        MSG_Print("(%s) Unexpected end of file!\n", fn);
        return 0;
    }
    *count = v[0];
    *table = v[1];
    *size = v[2];
    return 1;
}

// Passes over count records of size bytes; 0 when the file cannot be positioned.
int SkipRecords(FILE* f, int count, int size) {
    const int64_t n = int64_t(count) * size;
    return n == 0 || fseek(f, long(n), SEEK_CUR) == 0;
}

// Fills the program attribute p of rec from the file attribute of the same
// name in frec (fsize bytes) by the matching rules.
void MatchAttrib(const ATTRDEF* p, unsigned char* rec, const unsigned char* frec, int fsize) {
    const ATTRDEF* f = nullptr;
    for (int i = 0; i < FileAttrCount; i++) {
        if (SameName(p, &FileAttrs[i])) {
            f = &FileAttrs[i];
            break;
        }
    }
    if (f == nullptr) {
        MSG_Print("(TABLE_File_Load) Warning: Attribute '%s' not found!\n", p->shown);
        return;
    }
    const unsigned char* src = frec + f->offset;
    if (p->type == f->type) {
        int n = p->size;
        if (p->size != f->size) {
            char text[28];
            if (f->size == 27) {
                memcpy(text, src, 27);
                text[27] = '\0';
                if (p->size >= DBDATI_SIZE && DATI_IsString(text)) {
                    MSG_Print(
                        "(TABLE_File_Load) Warning: Attribute '%s' has been converted from string to "
                        "ADATI!\n",
                        p->shown);
                    DBDATI d;
                    memset(&d, 0, sizeof d);
                    DATI_FromString(&d, text);
                    memcpy(rec + p->offset, &d, DBDATI_SIZE);
                    return;
                }
            }
            if (f->size == 9) {
                memcpy(text, src, 9);
                text[9] = '\0';
                if (p->size >= DBTIME_SIZE && TIME_CheckString(text)) {
                    MSG_Print(
                        "(TABLE_File_Load) Warning: Attribute '%s' has been converted from string to "
                        "ATIME!\n",
                        p->shown);
                    DBTIME t;
                    memset(&t, 0, sizeof t);
                    TIME_FromString(&t, text);
                    memcpy(rec + p->offset, &t, DBTIME_SIZE);
                    return;
                }
            }
            MSG_Print("(TABLE_File_Load) Warning: Different sizes for attribute '%s' (%d vs. %d)!\n",
                      p->shown, p->size, f->size);
            // Only the file record's own bytes are taken; the rest of the
            // program attribute keeps its initial value.
            if (n > fsize - f->offset) n = fsize - f->offset;
        }
        if (p->size < 1 || p->size > RECORD_MAXSIZE) {
            MSG_Print("(TABLE_File_Load) Warning: Struct not initialized (size %d)???\n", p->size);
            return;
        }
        if (n > 0) memcpy(rec + p->offset, src, size_t(n));
        return;
    }
    if (f->type == TYPEID_STRING && p->type == TYPEID_BINARY && p->size == f->size + 1 && p->size >= 2) {
        int len = 0;
        while (len < f->size && src[len] != 0) len++;
        if (len > p->size - 2) len = p->size - 2;
        const uint16_t l16 = uint16_t(len);
        rec[p->offset] = static_cast<unsigned char>(l16 & 0xFF);
        rec[p->offset + 1] = static_cast<unsigned char>(l16 >> 8);
        memcpy(rec + p->offset + 2, src, size_t(len));
        MSG_Print("(TABLE_File_Load) Warning: Attribute '%s' has been converted from string to binary!\n",
                  p->shown);
        return;
    }
    MSG_Print("(TABLE_File_Load) Warning: Different types for attribute '%s' %d vs. %d!\n", p->shown, p->type,
              f->type);
}

}  // namespace

// ---- saving ----

int TABLE_File_Save(DBHANDLE* handle, FILE* file, const char* definition, void* record,
                    TABLE_SELECTFUNC select, TABLE_FETCHFUNC fetch) {
    int head[2];
    if (!ScanInts(definition, 2, head)) {
        MSG_Print("(TABLE_File_Save) Syntax error in definition 'TBL,SIZE'!\n");
        return 0;
    }
    const int size = head[1];
    if (!dbbegin(handle->session)) DOZUR_Error(1);

    const char* failure = nullptr;
    int write_error = 0;  // why the file could not be written
    unsigned char* buf = nullptr;
    const size_t deflen = strlen(definition);
    int nattr = 0;
    for (;; nattr++) {
        const char* a = AttribText(definition, nattr);
        if (a == nullptr) break;
        ATTRDEF d;
        if (!ScanAttrib(a, &d)) {
            failure = "(TABLE_File_Save) Syntax error 'NAME,TYP,SIZE,IDX'!\n";
            break;
        }
        // A block whose attributes lie outside its records could not be
        // loaded again: it is not written.
        if (!InsideRecord(&d, size)) {
            OutsideRecord("TABLE_File_Save", &d, size);
            failure = "";  // (said)
            break;
        }
    }
    if (failure == nullptr && nattr == 0) failure = "(TABLE_File_Save) No attributes!\n";
    // A header that a reader could not take back is not written.
    if (failure == nullptr && deflen + 7 > size_t(TABLE_FILE_HEADERSIZE - 1))
        failure = "(TABLE_File_Save) Definition too long!\n";

    if (failure == nullptr) {
        int64_t cap = int64_t(deflen) + SAVE_FIRSTROOM;
        buf = static_cast<unsigned char*>(mymalloc(int32_t(cap)));
        memcpy(buf, "00000,", 6);
        memcpy(buf + 6, definition, deflen + 1);
        int64_t used = int64_t(deflen) + 7;
        int count = 0;
        const int take = size > 0 ? size : 0;
        if (!select(record, handle)) {
            failure = "(TABLE_File_Save) Error in DB-Select!\n";
        } else {
            while (fetch(record, handle)) {
                // The count field has five digits; a sixth would overwrite the ','.
                if (count == TABLE_FILE_MAXRECORDS) {
                    failure = "(TABLE_File_Save) Too many records (max = 99999)!\n";
                    break;
                }
                count++;
                if (size < 1 || size > RECORD_MAXSIZE)
                    MSG_Print("(TABLE_File_Save) Warning: Struct not initialized (size %d)???\n", size);
                if (used + take > cap) {
                    // The allocator takes an int32 size.
                    cap = MEM_TryGrowSize(cap, used + take, INT32_MAX);
                    if (cap < 0) {
                        failure = "(TABLE_File_Save) Error writing file!\n";
                        break;
                    }
                    buf = static_cast<unsigned char*>(myrealloc(buf, int32_t(cap)));
                }
                memcpy(buf + used, record, size_t(take));
                used += take;
            }
        }
        if (failure == nullptr) {
            char digits[8];
            snprintf(digits, sizeof digits, "%05d", count);
            memcpy(buf, digits, 5);
            if (fwrite(buf, 1, size_t(used), file) != size_t(used) || fflush(file) != 0) {
                failure = "(TABLE_File_Save) Error writing file!\n";
                write_error = errno;
            }
        }
    }
    myfree(buf);
    if (failure != nullptr) MSG_Print("%s", failure);
    if (write_error != 0) MSG_PrintReason(write_error);
    if (!dbend(handle->session)) DOZUR_Error(1);
    return failure == nullptr ? 1 : 0;
}

// ---- loading and skipping ----

int TABLE_File_Load(DBHANDLE* handle, FILE* file, const char* definition, TABLE_INITFUNC init,
                    TABLE_INSERTFUNC insert) {
    int count = 0, ftable = 0, fsize = 0;
    int phead[2];
    for (;;) {
        FileAttrCount = 0;
        if (!ReadHeader(file, "TABLE_File_Load", &count, &ftable, &fsize)) return 0;
        for (int n = 0;; n++) {
            const char* a = AttribText(Header, n);
            if (a == nullptr) break;
            if (FileAttrCount == TABLE_FILE_MAXATTRIBS) {
                MSG_Print("(TABLE_File_Load) Too many attribs (max = %d!\n", TABLE_FILE_MAXATTRIBS);
                return 0;
            }
            ATTRDEF* d = &FileAttrs[FileAttrCount];
            if (!ScanAttrib(a, d) || !InsideRecord(d, fsize)) {
                MSG_Print("(TABLE_File_Load) Syntax error 'NAME,TYP,SIZE,IDX'!\n");
                return 0;
            }
            FileAttrCount++;
        }
        if (!ScanInts(definition, 2, phead)) {
            MSG_Print("(TABLE_File_Load) Syntax error in definition 'TBL,SIZE'!\n");
            return 0;
        }
        if (ftable == phead[0]) break;
        MSG_Print("(TABLE_File_Load) Table %d not found (actual table is %d)!\n", phead[0], ftable);
        if (!SkipRecords(file, count, fsize)) {
            const int err = errno;  // the seek failed
            MSG_Print("(TABLE_File_Load) Error reading file!\n");
            MSG_PrintReason(err);
            return 0;
        }
    }
    if (count == 0) return 1;
    const int psize = phead[1];

    // ReadHeader has checked the records against the file's end.
    const int64_t total = int64_t(count) * fsize;
    if (total > INT32_MAX || psize < 1) {
        MSG_Print("(TABLE_File_Load) Error reading file!\n");
        return 0;
    }
    unsigned char* data = static_cast<unsigned char*>(mymalloc(int32_t(total > 0 ? total : 1)));
    if (total > 0 && fread(data, 1, size_t(total), file) != size_t(total)) {
        ReadFailed(file, "TABLE_File_Load", "Error reading file!");
        myfree(data);
        return 0;
    }

    // The program's attributes, up to the first malformed one.
    int pcount = 0;
    bool malformed = false;
    for (;; pcount++) {
        const char* a = AttribText(definition, pcount);
        if (a == nullptr) break;
        ATTRDEF d;
        if (!ScanAttrib(a, &d) || !InsideRecord(&d, psize)) {
            malformed = true;
            break;
        }
    }
    ATTRDEF* pattrs =
        static_cast<ATTRDEF*>(mymalloc(int32_t(sizeof(ATTRDEF) * size_t(pcount > 0 ? pcount : 1))));
    for (int i = 0; i < pcount; i++) ScanAttrib(AttribText(definition, i), &pattrs[i]);

    unsigned char* rec = static_cast<unsigned char*>(mymalloc(psize));
    if (!dbbegin(handle->session)) DOZUR_Error(1);
    int result = 1;
    for (int r = 0; r < count && result; r++) {
        const unsigned char* frec = data + int64_t(r) * fsize;
        // Every record starts from the defaults: what the insert callback
        // or the previous record left must not stand in for an attribute
        // this file lacks.
        memset(rec, 0, size_t(psize));
        if (init != nullptr) init(rec);
        for (int i = 0; i < pcount; i++) MatchAttrib(&pattrs[i], rec, frec, fsize);
        if (malformed) {
            MSG_Print("(TABLE_File_Load) Syntax error 'NAME,TYP,SIZE,IDX'!\n");
            result = 0;
        } else if (insert != nullptr && !insert(rec, handle)) {
            MSG_Print("(TABLE_File_Load) Error in table-insert!\n");
            result = 0;
        }
    }
    if (!dbend(handle->session)) DOZUR_Error(1);
    myfree(rec);
    myfree(pattrs);
    myfree(data);
    return result;
}

int TABLE_File_Skip(FILE* file, const char* definition) {
    int count = 0, ftable = 0, fsize = 0;
    for (;;) {
        if (!ReadHeader(file, "TABLE_File_Skip", &count, &ftable, &fsize)) return 0;
        int phead[2];
        if (!ScanInts(definition, 2, phead)) {
            MSG_Print("(TABLE_File_Skip) Syntax error in definition 'TBL,SIZE'!\n");
            return 0;
        }
        if (ftable == phead[0]) return SkipRecords(file, count, fsize);
        MSG_Print("(TABLE_File_Skip) Table %d not found (actual table %d)!\n", phead[0], ftable);
        if (!SkipRecords(file, count, fsize)) return 0;
    }
}

// ---- attribute access ----

int Get_TABLE_Attrib_Type(const char* definition, int n, int* size) {
    const char* a = AttribText(definition, n);
    *size = -1;
    if (a == nullptr) return -1;
    ATTRDEF d;
    if (!ScanAttrib(a, &d)) {
        MSG_Print("(Get_TABLE_Attrib_Type) Syntax error 'NAME,TYP,SIZE,IDX'!\n");
        return -1;
    }
    *size = d.size > 0 ? d.size - 1 : d.size;
    return d.type;
}

int Set_TABLE_Attrib_Value(const char* definition, int n, void* record, const void* value) {
    ATTRDEF d;
    if (RecordAttrib(definition, n, record, "Set_TABLE_Attrib_Value", &d) != 1) return 0;
    memcpy(static_cast<unsigned char*>(record) + d.offset, value, size_t(d.size));
    return 1;
}

void* Get_TABLE_Attrib_Ptr(const char* definition, int n, void* record) {
    ATTRDEF d;
    // The caller writes the attribute's bytes there: the same checks.
    if (RecordAttrib(definition, n, record, "Set_TABLE_Attrib_Value", &d) != 1) return nullptr;
    return static_cast<unsigned char*>(record) + d.offset;
}
