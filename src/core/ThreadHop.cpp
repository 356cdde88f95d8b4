#include "ThreadHop.h"

#include <memory>

namespace vocalith {

QObject* currentThreadContext()
{
    thread_local std::unique_ptr<QObject> context;
    if (!context) {
        context = std::make_unique<QObject>();
    }
    return context.get();
}

}  // namespace vocalith
