// Message module: formatting with our own conversion subset and delivery to
// the log, then to the output function or standard error.
#include "foundation/msg.h"

#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/platform.h"

namespace {

int g_initialised = 0;
FILE* g_log = nullptr;
char g_logname[MSG_BUFSIZE] = "";
MSG_OUTPUTFUNC g_output = nullptr;
MSG_CLOSEFUNC g_close = nullptr;
// Set while MSG_Exit runs the runtime's exit handlers; a failure inside them
// must not call exit a second time.
volatile int g_exiting = 0;
// Open reason frames: the first reason printed in each (an errno value, 0: none).
int g_reasons[MSG_REASONDEPTH];
int g_reason_depth = 0;  // may pass MSG_REASONDEPTH: the frames past it keep nothing

// Appends up to n bytes of s to the message, cutting at the buffer's end.
void Append(char* msg, size_t* len, const char* s, size_t n) {
    size_t room = MSG_BUFSIZE - 1 - *len;
    if (n > room) n = room;
    memcpy(msg + *len, s, n);
    *len += n;
    msg[*len] = '\0';
}

}  // namespace

int MSG_Init(const char* name, int mode) {
    if (g_initialised) return 1;
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    if (name != nullptr && name[0] != '\0') {
        const char* p = name;
        while (*p != '\0' && isalnum(static_cast<unsigned char>(*p))) p++;
        size_t nlen = strlen(name);
        char full[MSG_BUFSIZE];
        if (*p == '.') {
            if (strcmp(p + 1, "log") != 0) return 2;
            if (nlen >= sizeof full) return 3;
            memcpy(full, name, nlen + 1);
        } else {
            if (nlen + 4 >= sizeof full) return 3;
            memcpy(full, name, nlen);
            memcpy(full + nlen, ".log", 5);
        }
        // Opened as every file of the system is: never through a planted
        // link, never a fifo that would hold the program, never onto the
        // program's standard descriptors.
        FILE* f = PLAT_OpenStream(full, mode == 1 ? PLAT_STREAM_WRITE : PLAT_STREAM_APPEND);
        if (f == nullptr) return 3;
        g_log = f;
        memcpy(g_logname, full, strlen(full) + 1);
    }
    g_initialised = 1;
    return 0;
}

void MSG_Close() {
    if (g_log != nullptr) {
        fclose(g_log);
        g_log = nullptr;
    }
    if (g_close != nullptr) g_close(g_logname);
    g_logname[0] = '\0';
}

void MSG_SetOutputFunc(MSG_OUTPUTFUNC fn) { g_output = fn; }

void MSG_SetCloseFunc(MSG_CLOSEFUNC fn) { g_close = fn; }

int MSG_PrintReason(int err) {
    for (int i = 0; i < g_reason_depth && i < MSG_REASONDEPTH; i++)
        if (g_reasons[i] == 0) g_reasons[i] = err;
    return MSG_Print("  (%s)\n", PLAT_ReasonText(err));
}

void MSG_ReasonBegin(void) {
    if (g_reason_depth < MSG_REASONDEPTH) g_reasons[g_reason_depth] = 0;
    g_reason_depth++;
}

int MSG_ReasonEnd(void) {
    if (g_reason_depth <= 0) return 0;
    g_reason_depth--;
    return g_reason_depth < MSG_REASONDEPTH ? g_reasons[g_reason_depth] : 0;
}

int MSG_Print(const char* format, ...) {
    char msg[MSG_BUFSIZE];
    char conv[MSG_BUFSIZE];
    char out[MSG_BUFSIZE];
    size_t len = 0;
    msg[0] = '\0';

    va_list ap;
    va_start(ap, format);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* q = p;
            while (*q != '\0' && *q != '%') q++;
            Append(msg, &len, p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        if (p[1] == '%') {  // "%%" deliberately adds nothing
            p += 2;
            continue;
        }
        if (p[1] == '\0') {
            Append(msg, &len, "???", 3);
            break;
        }
        // Conversion text: '%', digits, at most one '.', digits, then the
        // conversion character (and the one after an 'l').
        size_t c = 0;
        conv[c++] = *p++;
        auto take = [&](char ch) {
            if (c < sizeof conv - 4) conv[c++] = ch;
        };
        while (isdigit(static_cast<unsigned char>(*p))) take(*p++);
        if (*p == '.') take(*p++);
        while (isdigit(static_cast<unsigned char>(*p))) take(*p++);
        char kind = *p;
        if (kind == '\0') {  // format ended inside the conversion
            Append(msg, &len, "???", 3);
            break;
        }
        p++;
        conv[c++] = kind;
        char second = 0;
        if (kind == 'l') {
            second = *p;
            if (second == '\0') {
                Append(msg, &len, "???", 3);
                break;
            }
            p++;
            conv[c++] = second;
        }
        conv[c] = '\0';

        int n = -1;
        // conv is one conversion rebuilt from the parts read above (digits
        // and the conversion letter), never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (kind == 'd' || (kind == 'l' && second == 'd')) {
            // "%ld" carries an int32 in every caller; widen it for the
            // runtime, whose long is 8 bytes here.
            long v = va_arg(ap, int);
            if (kind == 'd')
                n = snprintf(out, sizeof out, conv, static_cast<int>(v));
            else
                n = snprintf(out, sizeof out, conv, v);
        } else if (kind == 's') {
            const char* s = va_arg(ap, const char*);
            n = snprintf(out, sizeof out, conv, s);
        } else if (kind == 'f' || (kind == 'l' && second == 'f')) {
            double v = va_arg(ap, double);
            n = snprintf(out, sizeof out, conv, v);
        } else {
            Append(msg, &len, "???", 3);
            continue;
        }
#pragma GCC diagnostic pop
        if (n > 0) {
            size_t got = static_cast<size_t>(n);
            if (got > sizeof out - 1) got = sizeof out - 1;
            Append(msg, &len, out, got);
        }
    }
    va_end(ap);

    if (g_log != nullptr) {
        fprintf(g_log, "%s", msg);
        fflush(g_log);
    }
    if (g_output != nullptr) return g_output(msg);
    return fprintf(stderr, "%s", msg);
}

void MSG_Exit(int code) {
    if (g_exiting) {
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
    g_exiting = 1;
    MSG_Close();
    exit(code);
}
