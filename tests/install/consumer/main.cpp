// Uses each public interface once: the engine's entry (engine/api.h and the
// codec), the SQL client and DOZUR.
#include <cstdio>

#include "dozur/dozur.h"
#include "engine/api.h"

int main() {
    if (!Tarvel1_Init("CONSUMER", "")) return 1;

    // The client: SQL text in, result values out.
    char name[] = "shop";
    DBCONNECTION* conn = DBcreatedb(nullptr, nullptr, nullptr, name);
    if (DBconnstatus(conn) != DBCONN_OK) {
        std::printf("connect: %s", DBconnerror(conn));
        return 1;
    }
    const char* statements[] = {"CREATE TABLE ITEMS (ID INTEGER, NAME CHARACTER(20))", "BEGIN",
                                "INSERT INTO ITEMS VALUES (1, 'apple')", "END", "SELECT ID, NAME FROM ITEMS"};
    for (const char* sql : statements) {
        DBRESULT* res = DBexec(conn, sql);
        int status = DBresstatus(res);
        if (status == DB_TUPLES_OK) {
            for (int r = 0; r < DBrescount(res); r++)
                std::printf("row %s, [%s]\n", DBresvalue(res, r, 0), DBresvalue(res, r, 1));
        } else if (status != DB_COMMAND_OK) {
            std::printf("%s: %s", sql, DBreserror(res));
            return 1;
        }
        DBresfree(res);
    }

    // The engine's entry with a request of one unknown command byte.
    process_sql(0, "W", 1);
    const char* text = nullptr;
    char msg[DBTOK_MSGSIZE];
    if (DB_ResultBuffer.used < 1 || DB_ResultBuffer.data[0] != DBRS_Error ||
        DBtok_geterror(1, DB_ResultBuffer.data, DB_ResultBuffer.used, &text, msg) < 0)
        return 1;
    std::printf("process_sql: %s\n", text);

    // DOZUR's calendar.
    DBDATE d;
    char out[DATE_TEXTSIZE];
    if (!DATE_FromString(&d, "2024.02.28", DATE_TYPE_DEFAULT)) return 1;
    DATE_AddDays(&d, 1);
    DATE_ToString(&d, out, DATE_TYPE_DEFAULT);
    std::printf("date %s\n", out);
    return 0;
}
