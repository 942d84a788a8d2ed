/*
 * Answers the questions asked when an element goes into a container by forwarding them to hooks
 * that another module may have installed. Each function reads its hook at call time and has an
 * answer ready for when there is none, so these calls work before or without the root-record
 * module. A missing link hook counts as success, and a missing query hook as no, or as a decision
 * by class.
 */
#include "memory/containment.h"

#include <cstring>

#include "memory/sharing.h"

namespace matrix::detail {

bool parentArrayToContainer(ryArray_tag* element, ryArray_tag* container)
{
    if (element == nullptr) {
        return true;
    }
    auto link = root_record_seams().parent_to_container;
    return link == nullptr || link(element, container);
}

bool holdsTrackedReferences(const ryArray_tag* container)
{
    // The dedicated hook, when installed, decides alone; the older system is asked only in its
    // absence.
    const auto& s = root_record_seams();
    if (s.holds_tracked_references != nullptr) {
        return s.holds_tracked_references(container);
    }
    return noninlined::ry_array_api::ryGetIsReferencedByOldSystem(container);
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

bool ryGetIsReferencedByOldSystem(const ryArray_tag* a)
{
    auto f = root_record_seams().is_referenced_by_old_system;
    return a != nullptr && f != nullptr && f(a);
}

bool ryHasCycleDetectionContents(const ryArray_tag* a)
{
    if (a == nullptr) {
        return false;
    }
    auto f = root_record_seams().has_cycle_detection_contents;
    // The hook is asked only about an array that has a record.
    if (a->root_ != nullptr && f != nullptr) {
        return f(a);
    }
    if (a->class_id_ == ryFUNCTION_CLASS) {
        return true;
    }
    // An opaque handle object holds a handle once it has an element.
    if (a->class_id_ == ryOPAQUE_CLASS && a->numel() != 0) {
        auto subclass = opaque_seams().subclass;
        const char* s = subclass != nullptr ? subclass(a) : nullptr;
        return s != nullptr && std::strcmp(s, "handle") == 0;
    }
    return false;
}

bool ryShouldArrayContainInternalReference(const ryArray_tag* container)
{
    auto f = root_record_seams().should_contain_internal_reference;
    return container != nullptr && f != nullptr && f(container);
}

}  // namespace matrix::detail::noninlined::ry_array_api
