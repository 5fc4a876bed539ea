// Collecting what the message module writes, so that tests can compare it.
#pragma once

#include <string>

namespace dozur_test {

// Everything CollectMessage received since it was last cleared.
extern std::string g_messages;

// A message output function (MSG_SetOutputFunc) that appends to g_messages.
int CollectMessage(const char* text);

// Collects messages for its lifetime, starting from an empty g_messages;
// afterwards messages go to the standard output function again.
struct MessageCapture {
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
};

}  // namespace dozur_test
