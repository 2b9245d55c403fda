/*
 * Keeps the process-wide count of live test doubles in an atomic, so any thread may change it.
 */
#include "support/counted_object.h"

namespace Hmi {
namespace Testing {

namespace {
std::atomic<long> s_liveTestObjects{0};
}

long LiveTestObjects() {
    return s_liveTestObjects.load();
}

namespace Detail {
void CountTestObject(int delta) {
    s_liveTestObjects.fetch_add(delta);
}
}  // namespace Detail

}  // namespace Testing
}  // namespace Hmi
