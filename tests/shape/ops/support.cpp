#include "support.h"

#include "resource_core/base_msg_id.h"

namespace {
std::vector<std::string> warnings;
}

// Records the warnings of the shape operations (both forms replace the
// library's, which is then not linked into this program).
void ryWarningMsgId(const resource_core::BaseMsgID& id) { warnings.push_back(id.identifier()); }
void ryWarningMsgId(const std::string&, const resource_core::BaseMsgID& id) { warnings.push_back(id.identifier()); }

namespace shape_test {
std::vector<std::string> take_warnings()
{
    std::vector<std::string> w;
    w.swap(warnings);
    return w;
}
}  // namespace shape_test
