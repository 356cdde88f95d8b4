// The session file's decoder: any bytes are read without a crash, and a session it accepts is
// written back to bytes that decode to the same session.
#include "FuzzSupport.h"
#include "account/FileSessionStore.h"

using namespace vocalith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::optional<AuthSession> session = FileSessionStore::decode(fuzz::bytesOf(data, size));
    if (!session) {
        return 0;
    }
    const std::optional<QByteArray> encoded = FileSessionStore::encode(*session);
    FUZZ_CHECK(encoded.has_value());
    const std::optional<AuthSession> again = FileSessionStore::decode(*encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *session);
    return 0;
}
