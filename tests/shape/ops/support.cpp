#include "support.h"

#include "resource_core/base_msg_id.h"

namespace {
std::vector<std::string> warnings;
}

// Records the warnings of the shape operations (replaces the library's weak
// default).
void ryWarningMsgId(const resource_core::BaseMsgID& id) { warnings.push_back(id.identifier()); }

namespace shape_test {
std::vector<std::string> take_warnings()
{
    std::vector<std::string> w;
    w.swap(warnings);
    return w;
}
}  // namespace shape_test
