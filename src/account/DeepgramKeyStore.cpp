/*
 * Holds the one process-wide store, built on first use.
 */
#include "account/DeepgramKeyStore.h"

namespace vocalith {

DeepgramKeyStore& DeepgramKeyStore::shared()
{
    static DeepgramKeyStore instance;
    return instance;
}

}  // namespace vocalith
