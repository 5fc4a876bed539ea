// Fuzz target: value strings and date/time texts. The input's first byte
// chooses the reader, the rest is the text (as a NUL-terminated string).
// Readers that accept a text must give a value whose own text form reads
// back to the same value.
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "dozur/alloc.h"
#include "dozur/clock.h"
#include "dozur/dates.h"
#include "dozur/valuestr.h"
#include "engine/dates.h"
#include "engine/values/binlit.h"
#include "fuzz/common/harness.h"

namespace {

// Turns the text into bytes, the bytes into text and that text into bytes again, then compares the
// two byte forms. A text that the reader refuses ends the check at once.
void Binary(const char* text) {
    std::vector<char> bytes(4000);
    unsigned char len[2];
    if (!BINARY_FromString(text, bytes.data(), len, int32_t(bytes.size()))) return;
    int16_t n;
    memcpy(&n, len, 2);
    // This has to run before the buffers are sized: a negative n, cast to size_t below, would ask
    // for a huge allocation.
    if (n < 0 || n > int(bytes.size()))
        fuzz::Fail("binary literal length outside its room", std::to_string(n));
    // Three characters per byte and a NUL: the largest n, 4000, gives 12001.
    std::vector<char> shown(size_t(3 * n + 1));
    DBres_BinaryToText(shown.data(), bytes.data(), n);
    // The spare byte keeps the buffer non-empty when n is 0. The second read is still told n as
    // its limit, so a text that grew on the way back is refused.
    std::vector<char> again(size_t(n) + 1);
    unsigned char len2[2];
    if (!BINARY_FromString(shown.data(), again.data(), len2, n))
        fuzz::Fail("the text form of a binary value does not read back", shown.data());
    if (memcmp(len, len2, 2) != 0 || memcmp(bytes.data(), again.data(), size_t(n)) != 0)
        fuzz::Fail("the text form of a binary value reads back to other bytes", shown.data());
}

// Offers the same text to three readers in turn, whether or not an earlier one took it. Dates and
// times are only formatted; timestamps must also read back to equal bytes.
void EngineDates(const char* text) {
    DBDATE d;
    if (StrgToDate(&d, text)) {
        char out[DB_VALUETEXTSIZE];
        DBres_ValueToText(DBTK_DATE, 4, &d, out);
    }
    DBTIME t;
    if (StrgToTime(&t, text)) {
        char out[DB_VALUETEXTSIZE];
        DBres_ValueToText(DBTK_TIME, 3, &t, out);
    }
    DBDATI dt;
    if (StrgToDati(&dt, text)) {
        char out[DB_VALUETEXTSIZE];
        DBres_ValueToText(DBTK_TIMESTAMP, 12, &dt, out);
        DBDATI back;
        if (!StrgToDati(&back, out)) fuzz::Fail("a timestamp's text does not read back", out);
        if (memcmp(&back, &dt, sizeof dt) != 0)
            fuzz::Fail("a timestamp's text reads back to another value", out);
    }
}

void DozurDates(const char* text, int type) {
    DBDATE d;
    // Both structs are zeroed because memcmp below compares them whole; bytes the reader leaves
    // unset would otherwise differ by chance.
    memset(&d, 0, sizeof d);
    if (DATE_FromString(&d, text, type)) {
        char out[DATE_TEXTSIZE];
        DATE_ToString(&d, out, type);
        DBDATE back;
        memset(&back, 0, sizeof back);
        if (!DATE_FromString(&back, out, type)) fuzz::Fail("a date's text does not read back", out);
        if (memcmp(&back, &d, sizeof d) != 0) fuzz::Fail("a date's text reads back to another date", out);
        (void)DATE_GetWeekday(&d);
        (void)DATE_GetDayOfYear(&d);
    }
    DBDATI dt;
    memset(&dt, 0, sizeof dt);
    (void)DATI_IsString(text);
    if (DATI_FromString(&dt, text)) {
        char out[DATI_TEXTSIZE];
        DATI_ToString(&dt, out, 1);
        DBDATI back;
        memset(&back, 0, sizeof back);
        // Only acceptance is required here; unlike in EngineDates, the two values are not
        // compared.
        if (!DATI_FromString(&back, out)) fuzz::Fail("a timestamp's text does not read back", out);
        (void)DATI_IsValid(&dt);
    }
    DBTIME t;
    memset(&t, 0, sizeof t);
    (void)TIME_CheckString(text);
    if (TIME_FromString(&t, text)) (void)TIME_IsValid(&t);
}

void Strings(std::string& text, unsigned selector) {
    // The Make_Reduce and Make_FillString results belong to the caller, so each is released with
    // myfree.
    myfree(Make_Reduce_String(text.c_str()));
    myfree(Make_Reduce_NumString(text.c_str()));
    myfree(Make_Reduce_IntString(text.c_str()));
    myfree(Make_Reduce_HTML_String(text.c_str()));
    myfree(Make_Reduce_HTML_NumString(text.c_str()));
    myfree(Make_Reduce_HTML_IntString(text.c_str()));
    myfree(Make_FillString(text.c_str(), int(selector % 64)));
    (void)Make_DbValueString(text.c_str(), int(text.size()));
    (void)Make_ValueString(text.c_str(), int(text.size()));
    (void)my_strisblank(text.c_str());
    (void)my_strhaslen(text.c_str(), int(selector % 16));
    // One input supplies both arguments: "abcde" gives the subject "ab" and the pattern "cde".
    const size_t cut = text.size() / 2;
    const std::string pattern = text.substr(cut);
    const std::string subject = text.substr(0, cut);
    (void)my_strmatch(subject.c_str(), pattern.c_str());
    std::vector<char> like(text.begin(), text.end());
    like.push_back('\0');
    LIKE_ConvertStars(like.data());
    std::vector<char> contains(text.begin(), text.end());
    // Leaves 0 to 3 bytes free behind the NUL, so growth is tried with differing room. Five
    // characters and selector 2 make 8 bytes, and the call is told 7.
    contains.resize(text.size() + 1 + selector % 4, '\0');
    // The size counts characters: the buffer holds one more, for the NUL.
    LIKE_MakeContains(contains.data(), int(contains.size()) - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietMessages();
    if (size < 1) return 0;
    fuzz::BeginInput();
    const unsigned selector = data[0];
    // The text ends at its first NUL, as every reader sees it.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Strings also uses text.size(), which must agree with what the readers of c_str() see.
    text = text.c_str();
    switch (selector % 4) {
        case 0: Binary(text.c_str()); break;
        case 1: EngineDates(text.c_str()); break;
        // The type runs from 1 to 3 and comes from the bits above the reader choice: selector 6
        // picks this case and type 2.
        case 2: DozurDates(text.c_str(), 1 + int(selector / 4) % 3); break;
        default: Strings(text, selector / 4); break;
    }
    Free_ValueStrings();
    fuzz::EndInput();
    return 0;
}
