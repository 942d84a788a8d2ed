// The process-wide registry of opaque subsystems. Readers walk the
// published entry list without a lock under a hazard node; writers copy the
// list, change the copy and publish it by compare-and-swap, and free an old
// list only once no hazard names it.
//
// Walk order: highest priority first; among equal priorities the most
// recently registered first. A walk sees one published list whole, never a
// mix of two, and allocates nothing while the ring has a free node (32 exist
// from the start; one more is added for each walker beyond them and stays).
#pragma once
#include <cstddef>
#include <string>
#include <type_traits>

#include "ry/opaque.h"

namespace matrix::detail::opaque {

// Registers a subsystem: the handle (its xxInfo), or NULL when the name is
// taken already (ignoring case). Out of memory passes on, nothing changed.
void* registry_insert(const std::string& name, const xxFcnTable& fcns, int priority);
// Removes the subsystem with this handle (nothing when none has it). Its
// record stays valid until the process ends: opaque arrays may still name it.
void registry_erase(void* handle);

using Visitor = bool (*)(const xxInfo& info, void* context);
// Calls visit on the entries in walk order until it returns true; whether
// it did. Never allocates while a hazard node is free and never blocks.
bool registry_find_if(Visitor visit, void* context);

template <class F>
bool find_if(F&& f)
{
    using Fn = std::remove_reference_t<F>;
    return registry_find_if([](const xxInfo& info, void* c) -> bool { return (*static_cast<Fn*>(c))(info); },
                            const_cast<void*>(static_cast<const void*>(&f)));
}

template <class F>
void for_each(F&& f)
{
    auto g = [&f](const xxInfo& info) {
        f(info);
        return false;
    };
    find_if(g);
}

// Whether some registered subsystem has this handle.
bool is_registered(const void* handle);

// Test support: the number of hazard nodes in the ring, the lists retired
// and not yet freed, and the lists alive (published or retired).
std::size_t hazard_node_count();
std::size_t lists_alive();

}  // namespace matrix::detail::opaque
