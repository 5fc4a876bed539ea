/*
 * Appends module messages to one shared string while a capture lives; captures must not nest, as
 * ending one uninstalls the callback.
 */
#include "dozur/support/messages.h"

#include "foundation/msg.h"

namespace dozur_test {

std::string g_messages;

int CollectMessage(const char* text) {
    g_messages += text;
    return 1;
}

MessageCapture::MessageCapture() {
    g_messages.clear();
    MSG_SetOutputFunc(CollectMessage);
}

MessageCapture::~MessageCapture() { MSG_SetOutputFunc(nullptr); }

}  // namespace dozur_test
