/*
 * Holds the one process-wide provider, built on the first call.
 */
#include "account/InMemoryAPIKeyProvider.h"

namespace vocalith {

InMemoryAPIKeyProvider& InMemoryAPIKeyProvider::shared()
{
    static InMemoryAPIKeyProvider instance;
    return instance;
}

}  // namespace vocalith
