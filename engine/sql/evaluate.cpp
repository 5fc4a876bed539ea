// Value-expression evaluation: the engine-wide evaluation stack, the postfix
// interpreter Eval_ValExpr with its operators (Compute_ValExpr), attribute
// values, the restricting item of an AND chain and the EXISTS evaluation.
#include "engine/sql/evaluate.h"

#include <cstring>

#include "engine/codec.h"
#include "engine/entry/dispatch.h"
#include "engine/sql/predicates.h"
#include "engine/sql/rowfilter.h"
#include "engine/sql/select.h"
#include "engine/sql/where.h"
#include "engine/store/store.h"
#include "engine/values/compare.h"

EXPRVAL DB_ExprVal[DB_EXPRVALMAX];
int DB_ExprValCount = 0;

namespace {

// Working copy for a left operand taken as the other form (a text as a
// BINARY value or the reverse). A stored BINARY value holds at most 32767
// bytes and any text the engine keeps at most 32766 characters, so every
// operand fits whole.
constexpr int32_t kWorkBytes = 2 + 32767 + 1;
char LeftWork[kWorkBytes];

// Reading timestamp of the evaluation under way (for expanding an upper
// reference's candidate list).
int32_t EvalTimestamp = 0;

int Fail(int* error, const char* text) {
    MSG_Print("%s", text);
    *error = 1;
    return 0;
}

bool IsDateKind(char k) { return k == EXPRVAL_Date || k == EXPRVAL_Time || k == EXPRVAL_Dati; }

// An upper reference's candidate list, expanded when it still stands for
// every row. The enclosing select is recorded at the reference's depth.
INTLIST* UpperCandidates(UPPERREF* ref, int32_t timestamp) {
    INTLIST* list = ref->candidates;
    if (list->count == 1 && list->items[0] == -1 && ref->depth >= 0 && ref->depth < Where_Depth) {
        const UPPERSELECT* u = &DB_UpperSelects[ref->depth];
        Fill_TableIdxs(u->tables, ref->table_pos, ref->tables, timestamp, list);
    }
    return list;
}

// Converts a text (or a BINARY value read as a text) into a date, time or
// timestamp of the kind; the converters print their own message on failure.
int ToDateKind(const EXPRVAL* v, char kind, EXPRVAL* out) {
    const char* text = v->text;
    if (v->kind == EXPRVAL_Binary) {
        int16_t n;
        memcpy(&n, v->text, 2);
        int32_t len = n < 0 ? 0 : n;
        memcpy(LeftWork, v->text + 2, static_cast<size_t>(len));
        LeftWork[len] = '\0';
        text = LeftWork;
    }
    out->kind = kind;
    switch (kind) {
        case EXPRVAL_Date: return StrgToDate(&out->date, text);
        case EXPRVAL_Time: return StrgToTime(&out->time, text);
        default: return StrgToDati(&out->dati, text);
    }
}

int CmpSameDateKind(char op, const EXPRVAL* l, const EXPRVAL* r) {
    switch (l->kind) {
        case EXPRVAL_Date: return CmpDateValues(op, &l->date, &r->date);
        case EXPRVAL_Time: return CmpTimeValues(op, &l->time, &r->time);
        default: return CmpDatiValues(op, &l->dati, &r->dati);
    }
}

// Brings the left operand into the form in which it meets a right operand
// of kind rk: a text meeting a BINARY value becomes a BINARY value of its
// characters, a BINARY value meeting a text becomes a text of its bytes, a
// text or BINARY value meeting a date, time or timestamp is converted. Done
// once per comparison, also when the right side is walked over many rows.
int PrepareLeft(EXPRVAL* l, char rk, int* error) {
    if (l->kind == EXPRVAL_Text && rk == EXPRVAL_Binary) {
        size_t n = strlen(l->text);
        if (n > 32767) return Fail(error, "(Compute_ValExpr) Operand too long\n");
        int16_t len = static_cast<int16_t>(n);
        memcpy(LeftWork, &len, 2);
        memcpy(LeftWork + 2, l->text, n);
        l->text = LeftWork;
        l->kind = EXPRVAL_Binary;
    } else if (l->kind == EXPRVAL_Binary && rk == EXPRVAL_Text) {
        int16_t n;
        memcpy(&n, l->text, 2);
        int32_t len = n < 0 ? 0 : n;
        memmove(LeftWork, l->text + 2, static_cast<size_t>(len));
        LeftWork[len] = '\0';
        l->text = LeftWork;
        l->kind = EXPRVAL_Text;
    } else if ((l->kind == EXPRVAL_Text || l->kind == EXPRVAL_Binary) && IsDateKind(rk)) {
        EXPRVAL d = *l;
        if (!ToDateKind(l, rk, &d)) {
            *error = 1;
            return 0;
        }
        *l = d;
    }
    return 1;
}

// `l op r` for two bound values. 1 done (*holds set), 0 error (*error set).
int CompareBound(char op, EXPRVAL* l, const EXPRVAL* r, int* holds, int* error) {
    switch (l->kind) {
        case EXPRVAL_Int:
        case EXPRVAL_Float: break;
        case EXPRVAL_Text:
        case EXPRVAL_Binary:
        case EXPRVAL_Date:
        case EXPRVAL_Time:
        case EXPRVAL_Dati:
            if (!PrepareLeft(l, r->kind, error)) return 0;
            break;
        case EXPRVAL_Bool: return Fail(error, "(Compute_ValExpr) Invalid datatype boolean\n");
        default: return Fail(error, "(Compute_ValExpr) Operand has unknown datatype\n");
    }
    switch (l->kind) {
        case EXPRVAL_Int:
        case EXPRVAL_Float:
            if (r->kind == EXPRVAL_Int && l->kind == EXPRVAL_Int) {
                *holds = CmpIntValues(op, &l->ival, &r->ival);
            } else if (r->kind == EXPRVAL_Int || r->kind == EXPRVAL_Float) {
                double a = l->kind == EXPRVAL_Int ? static_cast<double>(l->ival) : l->fval;
                double b = r->kind == EXPRVAL_Int ? static_cast<double>(r->ival) : r->fval;
                *holds = CmpDoubleValues(op, &a, &b);
            } else {
                return Fail(error, "(Compute_ValExpr) Invalid datatype\n");
            }
            return 1;
        case EXPRVAL_Text:
            if (r->kind != EXPRVAL_Text) return Fail(error, "(Compute_ValExpr) Invalid datatype\n");
            *holds = CmpStringValues(op, l->text, r->text);
            return 1;
        case EXPRVAL_Binary:
            if (r->kind != EXPRVAL_Binary) return Fail(error, "(Compute_ValExpr) Invalid datatype\n");
            *holds = CmpBinaryValues(op, l->text, r->text);
            return 1;
        default:  // a date, time or timestamp
            if (r->kind == l->kind) {
                *holds = CmpSameDateKind(op, l, r);
                return 1;
            }
            if (r->kind == EXPRVAL_Text) {
                EXPRVAL d;
                if (!ToDateKind(r, l->kind, &d)) {
                    *error = 1;
                    return 0;
                }
                *holds = CmpSameDateKind(op, l, &d);
                return 1;
            }
            return Fail(error, "(Compute_ValExpr) Invalid datatype\n");
    }
}

// A comparison whose right operand is an upper attribute not bound to a
// row: it holds when it holds for at least one candidate row of the
// enclosing table.
int CompareUpper(char op, EXPRVAL* l, const EXPRVAL* r, int* holds, int* error) {
    INTLIST* list = UpperCandidates(r->upper, EvalTimestamp);
    *holds = 0;
    for (int32_t i = 0; i < list->count; i++) {
        int32_t id = list->items[i];
        if (id < 0) continue;
        EXPRVAL v;
        if (!Get_AttribValue(r->upper->tables, r->attrib, id, &v))
            return Fail(error, "(Compute_ValExpr) Unknown datatype (DBTK_RowList)\n");
        if (!CompareBound(op, l, &v, holds, error)) return 0;
        if (*holds) return 1;
    }
    return 1;
}

void SetBool(EXPRVAL* v, int b) {
    v->kind = EXPRVAL_Bool;
    v->boolean = static_cast<char>(b ? 1 : 0);
}

// The rows that table position p enumerates: the restricting item's list
// where it restricts the position, else the candidate list.
inline const INTLIST* RowsAt(int p, const INTLIST* candidates, const EXPRITEM* restrict_item) {
    return (restrict_item != nullptr && EXPRITEM_Restricts(restrict_item, p))
               ? &EXPRITEM_Rows(restrict_item, p)->ids
               : &candidates[p];
}

// The current row id of a table position; -1 when none.
inline int32_t CurrentRow(int p, INTLIST* candidates, EXPRITEM* restrict_item, const int32_t* rowpos) {
    const INTLIST* list = RowsAt(p, candidates, restrict_item);
    int32_t i = rowpos[p];
    return (i >= 0 && i < list->count) ? list->items[i] : -1;
}

}  // namespace

int Get_AttribValue(IDXARRAY* tables, const ATTRIB* attrib, int32_t row_id, EXPRVAL* out) {
    TABLE* t = SELECT_TableAt(tables, attrib->table_idx);
    return t == nullptr ? 0 : StoredAttribValue(&t->store, attrib, row_id, out);
}

int StoredAttribValue(STORE* store, const ATTRIB* attrib, int32_t row_id, EXPRVAL* out) {
    if (row_id < 0 || row_id >= store->used) return 0;
    const char* data = STORE_Data(store, row_id);
    if (data == nullptr) return 0;
    const char* p = data + attrib->offset;
    switch (attrib->type) {
        case DBTK_CHARACTER:
            out->kind = EXPRVAL_Text;
            out->text = p;
            return 1;
        case DBTK_SMALLINT: {
            int16_t v;
            memcpy(&v, p, 2);
            out->kind = EXPRVAL_Int;
            out->ival = v;
            return 1;
        }
        case DBTK_INTEGER:
            out->kind = EXPRVAL_Int;
            memcpy(&out->ival, p, 4);
            return 1;
        case DBTK_FLOAT:
            out->kind = EXPRVAL_Float;
            memcpy(&out->fval, p, 8);
            return 1;
        case DBTK_DATE:
            out->kind = EXPRVAL_Date;
            memcpy(out->date.b, p, DBDATE_SIZE);
            return 1;
        case DBTK_TIME:
            out->kind = EXPRVAL_Time;
            memcpy(out->time.b, p, DBTIME_SIZE);
            return 1;
        case DBTK_TIMESTAMP:
            out->kind = EXPRVAL_Dati;
            memcpy(out->dati.b, p, DBDATI_SIZE);
            return 1;
        case DBTK_BINARY:
            out->kind = EXPRVAL_Binary;
            out->text = p;
            return 1;
        default: return 0;
    }
}

int Compute_ValExpr(char op, int* error) {
    switch (op) {
        case DBTK_LT:
        case DBTK_GT:
        case DBTK_LE:
        case DBTK_GE:
        case DBTK_EQ:
        case DBTK_NE: {
            if (DB_ExprValCount < 2) return Fail(error, "(Compute_ValExpr) Operands missing\n");
            EXPRVAL* l = &DB_ExprVal[DB_ExprValCount - 2];
            EXPRVAL* r = &DB_ExprVal[DB_ExprValCount - 1];
            if (l->kind == EXPRVAL_Upper && r->kind == EXPRVAL_Upper)
                return Fail(error, "(Compute_ValExpr) illegal use of upper attributes in subselect\n");
            if (l->kind == EXPRVAL_Upper) {
                EXPRVAL tmp = *l;
                *l = *r;
                *r = tmp;
                op = Where_MirrorOp(op);
            }
            int holds = 0;
            int ok = r->kind == EXPRVAL_Upper ? CompareUpper(op, l, r, &holds, error)
                                              : CompareBound(op, l, r, &holds, error);
            if (!ok) return 0;
            DB_ExprValCount--;
            SetBool(l, holds);
            return 1;
        }
        case DBTK_NOT: {
            if (DB_ExprValCount < 1) return Fail(error, "(Compute_ValExpr) Operand missing\n");
            EXPRVAL* v = &DB_ExprVal[DB_ExprValCount - 1];
            if (v->kind != EXPRVAL_Bool) return Fail(error, "(Compute_ValExpr) Boolean operand expected\n");
            v->boolean = static_cast<char>(!v->boolean);
            return 1;
        }
        case DBTK_LIKE: {
            if (DB_ExprValCount < 2)
                return Fail(error, "(Compute_ValExpr) Operands missing for LIKE-operator\n");
            EXPRVAL* l = &DB_ExprVal[DB_ExprValCount - 2];
            const EXPRVAL* r = &DB_ExprVal[DB_ExprValCount - 1];
            if (l->kind != EXPRVAL_Text || r->kind != EXPRVAL_Text)
                return Fail(error, "(Compute_ValExpr) Invalid datatype for LIKE-operator\n");
            int holds = CmpStringValues(DBTK_LIKE, l->text, r->text);
            DB_ExprValCount--;
            SetBool(l, holds);
            return 1;
        }
        case DBTK_AND:
        case DBTK_OR: {
            if (DB_ExprValCount < 2) return Fail(error, "(Compute_ValExpr) Operands missing\n");
            EXPRVAL* l = &DB_ExprVal[DB_ExprValCount - 2];
            const EXPRVAL* r = &DB_ExprVal[DB_ExprValCount - 1];
            if (l->kind != EXPRVAL_Bool || r->kind != EXPRVAL_Bool)
                return Fail(error, "(Compute_ValExpr) Boolean operands expected\n");
            int holds = op == DBTK_AND ? (l->boolean && r->boolean) : (l->boolean || r->boolean);
            DB_ExprValCount--;
            SetBool(l, holds);
            return 1;
        }
        default: return Fail(error, "(Compute_ValExpr) Invalid operator\n");
    }
}

int Eval_ValExpr(VALEXPR* valexpr, int* error, IDXARRAY* tables, int32_t timestamp, int ntables,
                 INTLIST* candidates, EXPRITEM* restrict_item, const int32_t* rowpos) {
    *error = 0;
    if (valexpr->count >= DB_EXPRVALMAX) {
        MSG_Print("(Gen_ValExpr) Values-expression too big (DB_EXPRVALMAX = %d)\n", DB_EXPRVALMAX);
        *error = 1;
        return 0;
    }
    if (ntables > DB_MAXEXPRTABLES) ntables = DB_MAXEXPRTABLES;
    EvalTimestamp = timestamp;
    DB_ExprValCount = 0;
    for (int32_t i = 0; i < valexpr->count; i++) {
        const EXPRITEM* item = static_cast<const EXPRITEM*>(valexpr->items[i]);
        switch (item->kind) {
            case EXPR_UpperAttrib: {
                UPPERREF* ref = item->upper;
                INTLIST* list = UpperCandidates(ref, timestamp);
                EXPRVAL* v = &DB_ExprVal[DB_ExprValCount++];
                if (ref->cur_pos >= 0 && ref->cur_pos < list->count) {
                    if (!Get_AttribValue(tables, item->attrib, list->items[ref->cur_pos], v))
                        return Fail(error, "(Eval_ValExpr) Unknown datatype (DBTK_RowList)\n");
                } else {
                    v->kind = EXPRVAL_Upper;
                    v->attrib = item->attrib;
                    v->upper = ref;
                }
                break;
            }
            case EXPR_LocalAttrib: {
                const int p = item->table_pos;
                const INTLIST* list = RowsAt(p, candidates, restrict_item);
                if (list->count == 0) return 0;
                int32_t r = rowpos[p];
                EXPRVAL* v = &DB_ExprVal[DB_ExprValCount];
                if (r < 0 || r >= list->count ||
                    !(item->store != nullptr ? StoredAttribValue(item->store, item->attrib, list->items[r], v)
                                             : Get_AttribValue(tables, item->attrib, list->items[r], v)))
                    return Fail(error, "(Eval_ValExpr) Unknown datatype (DBTK_RowList)\n");
                DB_ExprValCount++;
                break;
            }
            case EXPR_IntConst: {
                EXPRVAL* v = &DB_ExprVal[DB_ExprValCount++];
                v->kind = EXPRVAL_Int;
                v->ival = item->ival;
                break;
            }
            case EXPR_FloatConst: {
                EXPRVAL* v = &DB_ExprVal[DB_ExprValCount++];
                v->kind = EXPRVAL_Float;
                v->fval = item->fval;
                break;
            }
            case EXPR_TextConst: {
                EXPRVAL* v = &DB_ExprVal[DB_ExprValCount++];
                v->kind = EXPRVAL_Text;
                v->text = item->text;
                break;
            }
            case EXPR_RowList: {
                int holds = 1;
                for (int p = 0; p < ntables; p++) {
                    if (!EXPRITEM_Restricts(item, p)) continue;
                    int32_t id = CurrentRow(p, candidates, restrict_item, rowpos);
                    if (id != -1 && !ROWLIST_Holds(EXPRITEM_Rows(item, p), id)) {
                        holds = 0;
                        break;
                    }
                }
                SetBool(&DB_ExprVal[DB_ExprValCount++], holds);
                break;
            }
            default:
                if (!Compute_ValExpr(item->kind, error)) return 0;
                break;
        }
    }
    if (DB_ExprValCount != 1) return Fail(error, "(Eval_ValExpr) Invalid expression result\n");
    if (DB_ExprVal[0].kind != EXPRVAL_Bool)
        return Fail(error, "(Eval_ValExpr) Invalid result datatype (boolean expected)\n");
    return DB_ExprVal[0].boolean ? 1 : 0;
}

EXPRITEM* Reduce_ResultIdxs(VALEXPR* valexpr) {
    int32_t i = valexpr->count - 1;
    while (i >= 0 && static_cast<const EXPRITEM*>(valexpr->items[i])->kind == DBTK_AND) {
        int32_t j = i - 1;
        if (j < 0) break;
        EXPRITEM* right = static_cast<EXPRITEM*>(valexpr->items[j]);
        if (right->kind == EXPR_RowList) return right;
        if (right->kind >= DBTK_LT && right->kind <= DBTK_NE) {
            i = j - 3;
            if (i < 0) break;
            continue;
        }
        MSG_Print("(Reduce_ResultIdxs) Illegal function\n");
        return nullptr;
    }
    if (i < 0) MSG_Print("(Reduce_ResultIdxs) Illegal function\n");
    return nullptr;
}

namespace {

// The state of one EXISTS select while it is evaluated.
struct ExistsState {
    SELECTMODEL model;
    VALEXPR valexpr;
    UPPERREF uppers[DB_MAXUPPERATTRIBS];
    int upper_count;
    INTLIST cands[DB_MAXEXPRTABLES];
    int ntables;  // candidate lists initialised
};

void ExistsRelease(ExistsState* s) {
    Where_FreeItems(&s->valexpr);
    PTRSTACK_Free(&s->valexpr);
    for (int p = 0; p < s->ntables; p++) INTLIST_Free(&s->cands[p]);
    SELECTMODEL_Free(&s->model);
}

// Tries every combination of the enumerated rows (lists[p] for table
// position p) against the select's WHERE expression: 1 at the first that
// matches, 0 when none does, -1 when the evaluation failed.
int ExistsAnyCombination(ExistsState* s, IDXARRAY* tables, int32_t timestamp, EXPRITEM* restrict_item,
                         const INTLIST* const* lists) {
    const int ntables = s->ntables;
    int32_t rowpos[DB_MAXEXPRTABLES];
    for (int p = 0; p < ntables; p++) rowpos[p] = 0;
    for (;;) {
        int err = 0;
        if (Eval_ValExpr(&s->valexpr, &err, tables, timestamp, ntables, s->cands, restrict_item, rowpos))
            return 1;
        if (err) return -1;
        int p = 0;
        while (p < ntables && ++rowpos[p] >= lists[p]->count) rowpos[p++] = 0;
        if (p == ntables) return 0;
    }
}

// Reads the EXISTS select into s: its select list and FROM list, then its
// WHERE expression, with every list made as it is read (the match search
// reads the lists themselves). The offset after it, its next token in
// *tok, or -1 after the error reply.
int ExistsRead(ExistsState* s, int Conn_Id, int offset, char* tok, const char* squery, int length,
               int32_t timestamp, IDXARRAY* tables) {
    int off = Parse_Select(Conn_Id, offset, tok, squery, length, timestamp, tables, &s->model);
    if (off < 0) return -1;
    const int ntables = s->model.tables.count;
    if (ntables > DB_MAXEXPRTABLES) {
        DBresult_errorf("(SELECT) Too many tables (max = %d)", DB_MAXEXPRTABLES);
        return -1;
    }
    for (int p = 0; p < ntables; p++) INTLIST_Init(&s->cands[p]);
    s->ntables = ntables;
    Start_CandidateLists(s->cands, ntables);
    if (*tok != DBTK_Where) return off;
    const int defer_before = Where_DeferScans;
    Where_DeferScans = 0;
    off = Parse_Where(Conn_Id, off, tok, squery, length, timestamp, &s->valexpr, s->cands, tables,
                      &s->model.tables, &s->model.idents, s->uppers, &s->upper_count);
    Where_DeferScans = defer_before;
    return off;
}

// How the select's answer is found, once its WHERE expression is read:
// the item that restricts its tables (null: none), the lists it enumerates
// (which do not depend on the enclosing rows, so they are made once), and
// whether it finds a row in every pass (fixed_match) or only where a
// combination of its rows meets the expression (per_combination).
struct ExistsPlan {
    EXPRITEM* restrict_item;
    const INTLIST* lists[DB_MAXEXPRTABLES];
    bool fixed_match;
    bool per_combination;
};

// false after the error reply when the expression gives no row list.
bool ExistsPlanOf(ExistsState* s, IDXARRAY* tables, int32_t timestamp, ExistsPlan* plan) {
    const int nitems = s->valexpr.count;
    const bool count_alone = s->model.funcs.count == 1 && s->model.funcs.items[0] == 'C';
    plan->restrict_item = nullptr;
    if (nitems == 1) {
        plan->restrict_item = static_cast<EXPRITEM*>(s->valexpr.items[0]);
        if (plan->restrict_item->kind != EXPR_RowList) {
            DBresult_error("(WHERE) Illegal expression result");
            return false;
        }
    } else if (nitems > 1) {
        plan->restrict_item = Reduce_ResultIdxs(&s->valexpr);
    }
    bool any_empty = false;
    for (int p = 0; p < s->ntables; p++) {
        const EXPRITEM* ri = plan->restrict_item;
        if (ri != nullptr && EXPRITEM_Restricts(ri, p)) {
            plan->lists[p] = &EXPRITEM_Rows(ri, p)->ids;
        } else {
            INTLIST* c = &s->cands[p];
            if (c->count == 1 && c->items[0] == -1) Fill_TableIdxs(&s->model.tables, p, tables, timestamp, c);
            plan->lists[p] = c;
        }
        if (plan->lists[p]->count == 0) any_empty = true;
    }
    // Without a per-combination expression the answer is the same in
    // every pass. A select list of COUNT(*) alone gives its one row
    // whatever the WHERE expression keeps, so it matches in every pass.
    plan->fixed_match = count_alone || (nitems <= 1 && !any_empty);
    plan->per_combination = !count_alone && nitems > 1 && !any_empty;
    return true;
}

// Whether the select finds a row for the enclosing rows its upper
// references stand at: 1, 0, or -1 when the evaluation failed.
int ExistsMatch(ExistsState* s, const ExistsPlan& plan, IDXARRAY* tables, int32_t timestamp) {
    if (!plan.per_combination) return plan.fixed_match ? 1 : 0;
    return ExistsAnyCombination(s, tables, timestamp, plan.restrict_item, plan.lists);
}

// The EXISTS result into the item. Uncorrelated, the select matches or not
// once: the item restricts nothing, or every table to no row. Correlated,
// every combination of the rows of its upper references is tried in turn,
// and those of the immediately enclosing select for which it matches are
// the item's rows (to no rows until a pass matches). false after the error
// reply.
bool ExistsAnswer(ExistsState* s, IDXARRAY* tables, int32_t timestamp, EXPRITEM* item) {
    ExistsPlan plan;
    if (!ExistsPlanOf(s, tables, timestamp, &plan)) return false;
    // Upper references: expand their lists; references to the
    // immediately enclosing select restrict its tables.
    bool any_upper_empty = false;
    for (int i = 0; i < s->upper_count; i++) {
        UPPERREF* r = &s->uppers[i];
        if (UpperCandidates(r, timestamp)->count == 0) any_upper_empty = true;
        r->cur_pos = 0;
        if (r->depth == Where_Depth - 1 && r->table_pos < DB_MAXEXPRTABLES)
            EXPRITEM_UseList(item, r->table_pos);
    }
    bool failed = false;
    if (s->upper_count == 0) {
        const int m = ExistsMatch(s, plan, tables, timestamp);
        failed = m < 0;
        if (m == 0) {
            const int k = s->ntables < DB_MAXEXPRTABLES ? s->ntables : DB_MAXEXPRTABLES;
            for (int p = 0; p < k; p++) EXPRITEM_UseList(item, p);
        }
    } else if (!any_upper_empty) {
        for (;;) {
            const int m = ExistsMatch(s, plan, tables, timestamp);
            if (m < 0) {
                failed = true;
                break;
            }
            if (m > 0) {
                for (int i = 0; i < s->upper_count; i++) {
                    const UPPERREF* r = &s->uppers[i];
                    if (r->depth == Where_Depth - 1 && r->table_pos < DB_MAXEXPRTABLES)
                        ROWLIST_Add(EXPRITEM_Rows(item, r->table_pos), r->candidates->items[r->cur_pos]);
                }
            }
            int i = 0;
            while (i < s->upper_count && ++s->uppers[i].cur_pos >= s->uppers[i].candidates->count)
                s->uppers[i++].cur_pos = 0;
            if (i == s->upper_count) break;
        }
    }
    for (int i = 0; i < s->upper_count; i++) s->uppers[i].cur_pos = -1;
    if (failed) DBresult_error("(SELECT) Error in evaluation of WHERE-expression");
    return !failed;
}

}  // namespace

int Eval_Exists(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                IDXARRAY* tables, EXPRITEM* item) {
    // The state is large (256 candidate lists); keep it off the stack, since
    // subselects nest.
    ExistsState* s = static_cast<ExistsState*>(MEM_Malloc(sizeof(ExistsState)));
    SELECTMODEL_Init(&s->model);
    PTRSTACK_Init(&s->valexpr);
    s->upper_count = 0;
    s->ntables = 0;
    char tok = 0;
    int off = ExistsRead(s, Conn_Id, offset, &tok, squery, length, timestamp, tables);
    if (off >= 0 && ExistsAnswer(s, tables, timestamp, item))
        *token = tok;
    else
        off = -1;
    ExistsRelease(s);
    MEM_Free(s);
    return off;
}
