// The WHERE reader: name resolution, subselect nesting, operator dispatch and
// the AND, OR and NOT of row-list items (see where.h).
#include "engine/sql/where.h"

#include <cassert>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/codec.h"
#include "engine/entry/dispatch.h"
#include "engine/sql/evaluate.h"
#include "engine/sql/predicates.h"
#include "engine/sql/rowfilter.h"
#include "engine/sql/select.h"
#include "engine/store/store.h"

UPPERSELECT DB_UpperSelects[DB_MAXSUBSELECTS];
int Where_Depth = 0;

namespace {

// A name longer than any catalogue name can hold never names anything; the
// name-keyed arrays would otherwise compare only its first 31 characters.
bool NameFits(const char* name) { return name != nullptr && name[0] != '\0' && strlen(name) <= DB_MAXNAME; }

ATTRIB* AttribOf(TABLE* t, const char* name) {
    if (!NameFits(name)) return nullptr;
    IDXARRAY_ENTRY* e = IDXARRAY_Find(&t->attribs, name, nullptr);
    return e == nullptr ? nullptr : static_cast<ATTRIB*>(e->data);
}

int ReadFail(const char* msg) {
    DBresult_errordetail("(WHERE)", msg);
    return -1;
}

// Positions below ntables that the item restricts, and the first of them.
int RestrictedCount(const EXPRITEM* item, int ntables, int* first) {
    int n = 0;
    *first = -1;
    for (int p = 0; p < ntables && p < DB_MAXEXPRTABLES; p++) {
        if (EXPRITEM_Restricts(item, p)) {
            if (n == 0) *first = p;
            n++;
        }
    }
    return n;
}

void PushOperator(VALEXPR* valexpr, EXPRITEM* left, EXPRITEM* right, EXPRITEM* op_item, char op) {
    if (left != nullptr) PTRSTACK_Push(valexpr, left);
    PTRSTACK_Push(valexpr, right);
    op_item->kind = op;
    PTRSTACK_Push(valexpr, op_item);
}

// Expands a select's candidate list of one table position in place when it
// is still [-1].
void ExpandPosition(IDXARRAY* tables, INTLIST* tablelist, int pos, int32_t timestamp, INTLIST* list) {
    if (list->count == 1 && list->items[0] == -1) Fill_TableIdxs(tablelist, pos, tables, timestamp, list);
}

// Finds (or makes) the select's upper reference for a table of an enclosing
// select. nullptr when the array is full.
UPPERREF* UpperRef(UPPERREF* uppers, int* upper_count, IDXARRAY* tables, INTLIST* candidates, int32_t pos,
                   int32_t depth) {
    for (int i = 0; i < *upper_count; i++) {
        UPPERREF* r = &uppers[i];
        if (r->tables == tables && r->candidates == candidates && r->table_pos == pos) return r;
    }
    if (*upper_count >= DB_MAXUPPERATTRIBS) return nullptr;
    UPPERREF* r = &uppers[(*upper_count)++];
    r->tables = tables;
    r->candidates = candidates;
    r->table_pos = pos;
    r->cur_pos = -1;
    r->depth = depth;
    return r;
}

// Whether an outer reference to table position pos of the select at level
// depth can be answered exactly: from an EXISTS select, one level out, to
// the only enclosing table that select refers to.
bool CorrelationAnswered(int32_t depth, int32_t pos, const UPPERREF* uppers, int upper_count) {
    if (depth != Where_Depth - 1 || !DB_UpperSelects[depth].exists_inside) return false;
    for (int i = 0; i < upper_count; i++)
        if (uppers[i].depth != depth || uppers[i].table_pos != pos) return false;
    return true;
}

// Qualified attribute t.x: a local attribute of this select or an upper
// attribute of an enclosing one. 1 done (item filled), 0 failed (reply written).
int ResolveQualified(EXPRITEM* item, const char* ident, const char* name, IDXARRAY* tables,
                     INTLIST* tablelist, NAMELIST* idents, INTLIST* candidates, UPPERREF* uppers,
                     int* upper_count) {
    int32_t pos = NameFits(ident) ? NAMELIST_Find(idents, ident) : -1;
    int depth = -1;
    INTLIST* owner_tables = tablelist;
    INTLIST* owner_cands = candidates;
    if (pos < 0) {
        for (int d = Where_Depth - 1; d >= 0 && pos < 0; d--) {
            const UPPERSELECT* u = &DB_UpperSelects[d];
            int32_t p = NameFits(ident) ? NAMELIST_Find(u->idents, ident) : -1;
            if (p >= 0) {
                pos = p;
                depth = d;
                owner_tables = u->tables;
                owner_cands = u->candidates;
            }
        }
    }
    if (pos < 0) {
        DBresult_errorf("(WHERE) Table-identifier '%s' does not exist", ident);
        return 0;
    }
    TABLE* t = SELECT_TableAt(tables, INTLIST_Get(owner_tables, pos));
    if (t == nullptr) {
        DBresult_error("(WHERE) Table not found");
        return 0;
    }
    ATTRIB* a = AttribOf(t, name);
    if (a == nullptr) {
        DBresult_errorf("(WHERE) Table '%s' does not contain attribute '%s'", t->name, name);
        return 0;
    }
    item->attrib = a;
    item->table_pos = pos;
    if (depth < 0) {
        item->kind = EXPR_LocalAttrib;
        item->upper = nullptr;
        item->store = &t->store;
        return 1;
    }
    if (!CorrelationAnswered(depth, pos, uppers, *upper_count)) {
        DBresult_errorf("(WHERE) Correlated subselect not supported: %s.%s", ident, name);
        return 0;
    }
    UPPERREF* r = UpperRef(uppers, upper_count, tables, &owner_cands[pos], pos, depth);
    if (r == nullptr) {
        DBresult_errorf("(WHERE) Too many attrib-references to upper selects (max = %d)\n",
                        DB_MAXUPPERATTRIBS);
        return 0;
    }
    item->kind = EXPR_UpperAttrib;
    item->upper = r;
    return 1;
}

// Unqualified attribute: the first table of this select's FROM list that has it.
int ResolvePlain(EXPRITEM* item, const char* name, IDXARRAY* tables, INTLIST* tablelist) {
    for (int32_t p = 0; p < tablelist->count; p++) {
        TABLE* t = SELECT_TableAt(tables, tablelist->items[p]);
        if (t == nullptr) continue;
        ATTRIB* a = AttribOf(t, name);
        if (a != nullptr) {
            item->kind = EXPR_LocalAttrib;
            item->attrib = a;
            item->table_pos = p;
            item->upper = nullptr;
            item->store = &t->store;
            return 1;
        }
    }
    DBresult_errorf("(WHERE) Attribute '%s' not found", name);
    return 0;
}

// Records the select being read as an enclosing select and goes one level
// down; 0 (reply written) when the nesting is already at its limit.
int EnterSubselect(INTLIST* tablelist, NAMELIST* idents, INTLIST* candidates, int exists) {
    if (Where_Depth >= DB_MAXSUBSELECTS) {
        DBresult_error("(WHERE) Subselect-nesting too deep");
        return 0;
    }
    DB_UpperSelects[Where_Depth] = UPPERSELECT{tablelist, idents, candidates, exists};
    Where_Depth++;
    return 1;
}

void LeaveSubselect() {
    assert(Where_Depth > 0);
    Where_Depth--;
    DB_UpperSelects[Where_Depth] = UPPERSELECT{nullptr, nullptr, nullptr, 0};
}

// What the reader of one WHERE expression reads against: the request, and
// the select whose expression it builds.
struct WhereRead {
    int conn;
    const char* squery;
    int length;
    int32_t timestamp;
    VALEXPR* valexpr;
    INTLIST* candidates;
    IDXARRAY* tables;
    INTLIST* tablelist;
    int ntables;  // tablelist's count
    NAMELIST* idents;
    UPPERREF* uppers;
    int* upper_count;
};

// An attribute operand, qualified (t.x) or not (x), pushed; its kind's
// token was read. Each reader of an operand or operator leaves the next
// token in *tok and gives the offset after it, or -1 once the error reply
// is written.
int ReadAttribute(const WhereRead& w, bool qualified, int off, char* tok) {
    char msg[DBTOK_MSGSIZE];
    const char* ident = nullptr;
    const char* name = nullptr;
    if (qualified) {
        off = DBtok_readname(off, w.squery, w.length, &ident, msg);
        if (off < 0) return ReadFail(msg);
        off = DBtok_readname(off, w.squery, w.length, &name, msg);
        if (off < 0) return ReadFail(msg);
    } else {
        off = DBtok_getname(off, w.squery, w.length, &name, msg);
        if (off < 0) {
            DBresult_errordetail("(WHERE) attrib-identifier missing", msg);
            return -1;
        }
    }
    off = DBtok_gettoken(off, w.squery, w.length, tok, msg);
    if (off < 0) return ReadFail(msg);
    EXPRITEM* item = EXPRITEM_New();
    const int resolved = qualified ? ResolveQualified(item, ident, name, w.tables, w.tablelist, w.idents,
                                                      w.candidates, w.uppers, w.upper_count)
                                   : ResolvePlain(item, name, w.tables, w.tablelist);
    if (!resolved) {
        EXPRITEM_Free(item);
        return -1;
    }
    PTRSTACK_Push(w.valexpr, item);
    return off;
}

// A constant operand of the kind token read (text, integer or float), pushed.
int ReadConstant(const WhereRead& w, char kind, int off, char* tok) {
    char msg[DBTOK_MSGSIZE];
    EXPRITEM* item = nullptr;
    if (kind == DBTK_StringValue) {
        const char* text = nullptr;
        off = DBtok_getstring(off, w.squery, w.length, &text, msg);
        if (off < 0) return ReadFail(msg);
        item = EXPRITEM_New();
        EXPRITEM_SetText(item, text);
        item->kind = EXPR_TextConst;
    } else if (kind == DBTK_IntValue) {
        int32_t v = 0;
        off = DBtok_getint(off, w.squery, w.length, &v, msg);
        if (off < 0) return ReadFail(msg);
        item = EXPRITEM_New();
        item->ival = v;
        item->kind = EXPR_IntConst;
    } else {
        double v = 0;
        off = DBtok_getfloat(off, w.squery, w.length, &v, msg);
        if (off < 0) return ReadFail(msg);
        item = EXPRITEM_New();
        item->fval = v;
        item->kind = EXPR_FloatConst;
    }
    PTRSTACK_Push(w.valexpr, item);
    off = DBtok_gettoken(off, w.squery, w.length, tok, msg);
    return off < 0 ? ReadFail(msg) : off;
}

// A subselect, run one nesting level down: the rows of its result, or for
// EXISTS the rows of the enclosing tables for which it finds a row, as a
// row-list item, pushed.
int ReadSubselect(const WhereRead& w, bool exists, int off, char* tok) {
    EXPRITEM* item = EXPRITEM_New();
    RESDATA* result = nullptr;
    if (!exists) {
        result = EXPRITEM_Result(item);
        RESDATA_Reset(result);
    }
    if (!EnterSubselect(w.tablelist, w.idents, w.candidates, exists ? 1 : 0)) {
        EXPRITEM_Free(item);
        return -1;
    }
    off = exists ? Eval_Exists(w.conn, off, tok, w.squery, w.length, w.timestamp, w.tables, item)
                 : Eval_Select(w.conn, off, tok, w.squery, w.length, w.timestamp, w.tables, result);
    LeaveSubselect();
    if (off < 0) {
        EXPRITEM_Free(item);
        return -1;
    }
    // A cut subselect makes the whole statement's result partial.
    if (!exists && result->truncated) TooManyResults = 1;
    item->kind = EXPR_RowList;
    PTRSTACK_Push(w.valexpr, item);
    return off;
}

// An operator, the token read, applied to the operands on the stack.
int ReadOperator(const WhereRead& w, char op, int off, char* tok) {
    char msg[DBTOK_MSGSIZE];
    off = DBtok_gettoken(off, w.squery, w.length, tok, msg);
    if (off < 0) return ReadFail(msg);
    if (!Apply_WhereOp(op, *tok == DBTK_AND, w.tables, w.tablelist, w.ntables, w.candidates, w.timestamp,
                       w.valexpr))
        return -1;
    return off;
}

}  // namespace

void Where_FreeItems(VALEXPR* valexpr) {
    while (valexpr->count > 0) EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(valexpr)));
}

int Parse_Where(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                VALEXPR* valexpr, INTLIST* candidates, IDXARRAY* tables, INTLIST* tablelist, NAMELIST* idents,
                UPPERREF* uppers, int* upper_count) {
    // Every item keeps one row list per table position.
    if (tablelist->count > DB_MAXEXPRTABLES) {
        DBresult_errorf("(WHERE) Too many tables (max = %d)", DB_MAXEXPRTABLES);
        return -1;
    }
    const WhereRead w{Conn_Id, squery,    length,           timestamp, valexpr, candidates,
                      tables,  tablelist, tablelist->count, idents,    uppers,  upper_count};
    char msg[DBTOK_MSGSIZE];
    char tok = 0;
    int off = DBtok_gettoken(offset, squery, length, &tok, msg);
    if (off < 0) return ReadFail(msg);
    // The expression comes in postfix: operands are pushed, and each
    // operator takes its operands from the stack.
    for (;;) {
        switch (tok) {
            case DBTK_Dot:
            case DBTK_Name: off = ReadAttribute(w, tok == DBTK_Dot, off, &tok); break;
            case DBTK_StringValue:
            case DBTK_IntValue:
            case DBTK_FloatValue: off = ReadConstant(w, tok, off, &tok); break;
            case DBTK_Select:
            case DBTK_SelectExists: off = ReadSubselect(w, tok == DBTK_SelectExists, off, &tok); break;
            default: off = ReadOperator(w, tok, off, &tok); break;
        }
        if (off < 0) return -1;
        if (tok == DBTK_Where || tok == DBTK_End || tok == DBTK_Unknown) {
            off = DBtok_gettoken(off, squery, length, &tok, msg);
            if (off < 0) return ReadFail(msg);
            *token = tok;
            return off;
        }
    }
}

int Apply_WhereOp(char op, int and_follows, IDXARRAY* tables, INTLIST* tablelist, int ntables,
                  INTLIST* candidates, int32_t timestamp, VALEXPR* valexpr) {
    switch (op) {
        case DBTK_EXISTS: {
            if (valexpr->count == 0) {
                DBresult_error("(WHERE) operand for EXISTS-operator missing");
                return 0;
            }
            EXPRITEM* top = static_cast<EXPRITEM*>(PTRSTACK_Top(valexpr));
            if (top->kind != EXPR_RowList) {
                EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(valexpr)));
                DBresult_error("(WHERE) EXISTS-subselect error");
                return 0;
            }
            return 1;
        }
        case DBTK_IN: return Where_In(op, and_follows, tables, ntables, candidates, timestamp, valexpr);
        case DBTK_LT:
        case DBTK_GT:
        case DBTK_LE:
        case DBTK_GE:
        case DBTK_EQ:
        case DBTK_NE: return Where_Compare(op, and_follows, tables, ntables, candidates, timestamp, valexpr);
        case DBTK_NOT: return Where_Not(op, tables, tablelist, ntables, candidates, timestamp, valexpr);
        case DBTK_LIKE: return Where_Like(op, and_follows, tables, ntables, candidates, timestamp, valexpr);
        case DBTK_BETWEEN:
            return Where_Between(op, and_follows, tables, ntables, candidates, timestamp, valexpr);
        case DBTK_AND:
        case DBTK_OR: return Where_AndOr(op, tables, ntables, candidates, timestamp, valexpr);
        default: return 1;
    }
}

int Where_AndOr(char op, IDXARRAY* tables, int ntables, INTLIST* candidates, int32_t timestamp,
                VALEXPR* valexpr) {
    (void)tables;
    (void)candidates;
    (void)timestamp;
    EXPRITEM* result = EXPRITEM_New();
    if (valexpr->count < 2) {
        EXPRITEM_Free(result);
        DBresult_error("(WHERE) operands missing");
        return 0;
    }
    EXPRITEM* right = static_cast<EXPRITEM*>(PTRSTACK_Pop(valexpr));
    EXPRITEM* left = static_cast<EXPRITEM*>(PTRSTACK_Pop(valexpr));
    if (left->kind != EXPR_RowList || right->kind != EXPR_RowList) {
        PushOperator(valexpr, left, right, result, op);
        return 1;
    }
    if (ntables > DB_MAXEXPRTABLES) ntables = DB_MAXEXPRTABLES;
    if (op == DBTK_OR) {
        // Table by table, OR is exact only when one side holds everywhere or
        // both sides restrict the same single table; (a in A) OR (b in B)
        // over two tables is no per-table set, so it is evaluated per
        // combination instead of admitting every combination.
        int lfirst, rfirst;
        int ln = RestrictedCount(left, ntables, &lfirst);
        int rn = RestrictedCount(right, ntables, &rfirst);
        if (ln > 0 && rn > 0 && !(ln == 1 && rn == 1 && lfirst == rfirst)) {
            PushOperator(valexpr, left, right, result, op);
            return 1;
        }
    }
    result->kind = EXPR_RowList;
    Clear_RowLists(result, ntables);
    for (int p = 0; p < ntables; p++) {
        const int lp = EXPRITEM_Restricts(left, p);
        const int rp = EXPRITEM_Restricts(right, p);
        if (!lp && !rp) continue;
        if (lp != rp) {
            // Only one side restricts the table: AND keeps that side's rows,
            // OR admits every row (the other side holds for all of them).
            if (op == DBTK_AND)
                ROWLIST_Assign(EXPRITEM_UseList(result, p),
                               lp ? EXPRITEM_Rows(left, p) : EXPRITEM_Rows(right, p));
            continue;
        }
        ROWLIST* l = EXPRITEM_Rows(left, p);
        ROWLIST* r = EXPRITEM_Rows(right, p);
        ROWLIST* out = EXPRITEM_UseList(result, p);
        if (op == DBTK_AND) {
            // An entry -1 admits every row: the other side alone decides.
            if (l->has_all || r->has_all) {
                ROWLIST_Assign(out, l->has_all ? r : l);
                continue;
            }
            // Two deferred sides are two filters of one scan, both in scan
            // order: whichever is shorter, its rows held by the other are
            // the scan's rows meeting both.
            if (l->filter != nullptr && r->filter != nullptr) {
                ROWFILTER* both = ROWFILTER_And(l->filter, r->filter);
                if (both != nullptr) {
                    ROWLIST_Defer(out, both);
                    continue;
                }
            }
        }
        ROWLIST_Make(l);
        ROWLIST_Make(r);
        if (op == DBTK_AND) {
            const ROWLIST* shorter = r->ids.count <= l->ids.count ? r : l;
            const ROWLIST* other = shorter == r ? l : r;
            for (int32_t i = 0; i < shorter->ids.count; i++) {
                int32_t id = shorter->ids.items[i];
                if (ROWLIST_Has(other, id)) ROWLIST_Add(out, id);
            }
        } else {
            const ROWLIST* longer = l->ids.count >= r->ids.count ? l : r;
            const ROWLIST* other = longer == l ? r : l;
            ROWLIST_Assign(out, longer);
            for (int32_t i = 0; i < other->ids.count; i++) ROWLIST_Add(out, other->ids.items[i]);
        }
    }
    PTRSTACK_Push(valexpr, result);
    EXPRITEM_Free(left);
    EXPRITEM_Free(right);
    return 1;
}

int Where_Not(char op, IDXARRAY* tables, INTLIST* tablelist, int ntables, INTLIST* candidates,
              int32_t timestamp, VALEXPR* valexpr) {
    EXPRITEM* result = EXPRITEM_New();
    if (valexpr->count < 1) {
        EXPRITEM_Free(result);
        DBresult_error("(WHERE) operand missing for NOT-operator");
        return 0;
    }
    EXPRITEM* operand = static_cast<EXPRITEM*>(PTRSTACK_Pop(valexpr));
    if (ntables > DB_MAXEXPRTABLES) ntables = DB_MAXEXPRTABLES;
    int first;
    int n = operand->kind == EXPR_RowList ? RestrictedCount(operand, ntables, &first) : 0;
    // NOT of a condition over several tables is no per-table set: it runs per
    // combination like a NOT of any other operand.
    if (operand->kind != EXPR_RowList || n > 1) {
        PushOperator(valexpr, nullptr, operand, result, op);
        return 1;
    }
    result->kind = EXPR_RowList;
    Clear_RowLists(result, ntables);
    if (n == 0) {
        // The operand holds for every combination, so its negation holds for
        // none: restrict the first table to no rows.
        if (ntables > 0) EXPRITEM_UseList(result, 0);
    } else {
        ROWLIST* in = EXPRITEM_Rows(operand, first);
        ROWLIST* out = EXPRITEM_UseList(result, first);
        if (!in->has_all) {
            INTLIST* cand = &candidates[first];
            ExpandPosition(tables, tablelist, first, timestamp, cand);
            // The candidates are every row a scan yields, in scan order; of
            // a deferred operand, those outside it are the scan's rows
            // outside its condition.
            ROWFILTER* outside = in->filter != nullptr ? ROWFILTER_Not(in->filter) : nullptr;
            if (outside != nullptr) {
                ROWLIST_Defer(out, outside);
                PTRSTACK_Push(valexpr, result);
                EXPRITEM_Free(operand);
                return 1;
            }
            ROWLIST_Make(in);
            for (int32_t i = 0; i < cand->count; i++) {
                int32_t id = cand->items[i];
                if (!ROWLIST_Has(in, id)) ROWLIST_Add(out, id);
            }
        }
    }
    PTRSTACK_Push(valexpr, result);
    EXPRITEM_Free(operand);
    return 1;
}
