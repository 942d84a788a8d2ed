// The reference graph from the host: root records of arrays and of host
// objects, their parents and root marks, the reachability questions of the
// host's cycle detector, the containment queries and the dumps.
//
// Records are counted: a RootRecordPtr holds one count, and a record lives
// while a handle, its array or a child counts it. Nothing here is
// synchronised: one thread at a time works on a graph. Functions given an
// empty handle or a NULL array do nothing (queries answer false or 0).
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>

#include "ry.h"
#include "ry/array.h"
#include "ry/export.h"

struct RootRecord;

namespace matrix::detail {

// The counting handle the host holds on a record.
class RY_HOST_API RootRecordPtr {
public:
    RootRecordPtr() noexcept = default;
    // Counts r only when it is non-null and valid; otherwise holds null.
    explicit RootRecordPtr(RootRecord* r) noexcept;
    RootRecordPtr(const RootRecordPtr& o) noexcept;
    RootRecordPtr& operator=(const RootRecordPtr& o) noexcept;
    // Releases the count (the record goes with its last count).
    ~RootRecordPtr();
    // Points at r (counted without a validity test); the old record is released.
    void copy(RootRecord* r) noexcept;
    RootRecord* get() const noexcept { return r_; }
    explicit operator bool() const noexcept { return r_ != nullptr; }

private:
    RootRecord* r_ = nullptr;
};

// Implemented by the host: visit (previous, current, reached through a
// sharing ring); false ends the walk.
class RootRecordVisitor {
public:
    virtual bool visit(const RootRecordPtr& previous, const RootRecordPtr& current, bool through_ring) = 0;

protected:
    ~RootRecordVisitor() = default;
};

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
using matrix::detail::RootRecordPtr;
using matrix::detail::RootRecordVisitor;
// Dump callbacks of the host's workspace and object system.
using WSDumpFcn = void (*)(const ryArray_tag*, const std::string&, std::set<const ryArray_tag*>&, std::ostream&);
using ObjDumpFcn = void (*)(bool, const void*, const std::string&, std::set<const ryArray_tag*>&, std::ostream&);

// Whether the array has a record.
RY_HOST_API bool ryHasRootRecord(const ryArray_tag* a);
// The array's record, made on demand (std::bad_alloc when it cannot be made).
RY_HOST_API RootRecordPtr ryGetRootRecordForArray(ryArray_tag* a);
// A new record for a host object, counted for the creator (given back with
// ryReleaseRootRecord) and for the handle; std::bad_alloc when memory runs out.
RY_HOST_API RootRecordPtr ryCreateRootRecord();
// Gives back the creator's count: the record leaves its owner and its
// parents; the handles keep it until they go.
RY_HOST_API void ryReleaseRootRecord(const RootRecordPtr& r);
// Sets the root mark of the array's record; false when no record could be had.
RY_HOST_API bool rySetIsRootOnArray(ryArray_tag* a, bool value);
// The root mark of the array's record (false without one).
RY_HOST_API bool ryGetIsRootOnArray(const ryArray_tag* a);
// Sets or reads a record's root mark.
RY_HOST_API void rySetIsRoot(const RootRecordPtr& r, bool value);
RY_HOST_API bool ryIsRoot(const RootRecordPtr& r);
// Marks the array's record as referenced by the old object system.
RY_HOST_API void rySetIsReferencedByOldSystem(ryArray_tag* a, bool value);
// Whether the array holds objects at or below its top level.
RY_HOST_API bool ryDoesArrayContainObjects(const ryArray_tag* a);
// Content flags of a record.
RY_HOST_API void rySetRootRecordHasCycleDetectionContents(const RootRecordPtr& r);
RY_HOST_API void rySetRootRecordHasVELTObjectContents(const RootRecordPtr& r);
// Whether the array is counted by containers that keep internal references.
RY_HOST_API bool ryHasInternalRefs(const ryArray_tag* a);
// Whether an old-system object array has a parent of this library's objects.
RY_HOST_API bool ryDoesHVRObjectHaveNUMORAObjectParent(const ryArray_tag* a);
// Cycle-detection marks of an array's record or of a record.
RY_HOST_API void ryMarkRootRecordForCycleDetection(const ryArray_tag* a);
RY_HOST_API void ryMarkRootRecordForCycleDetection(const RootRecordPtr& r);
RY_HOST_API void ryUnmarkRootRecordForCycleDetection(const ryArray_tag* a);
RY_HOST_API void ryUnmarkRootRecordForCycleDetection(const RootRecordPtr& r);
RY_HOST_API bool ryIsRootRecordMarkedForCycleDetection(const ryArray_tag* a);
RY_HOST_API bool ryIsRootRecordMarkedForCycleDetection(const RootRecordPtr& r);
// Makes container a parent of a's record.
RY_HOST_API void ryAddRootContainer(ryArray_tag* a, ryArray_tag* container);
// Makes parent the parent of a's record.
RY_HOST_API void ryParentArrayToRoot(ryArray_tag* a, const RootRecordPtr& parent);
// Makes a's record a parent of child (for a shared array, of every sharer's record).
RY_HOST_API void ryParentRootToArray(const RootRecordPtr& child, ryArray_tag* a);
RY_HOST_API void ryParentRootToPossiblySharedArray(const RootRecordPtr& child, ryArray_tag* a);
// Removes a's record from child's parents.
RY_HOST_API void ryUnparentRootFromArray(RootRecordPtr child, ryArray_tag* a);
// Adds, removes or replaces (with parent alone) a parent of child.
RY_HOST_API void ryAddParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent);
RY_HOST_API void ryRemoveParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent);
RY_HOST_API void rySetParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent);
// Whether parent is a direct parent of child (generalized: through sharing rings too).
RY_HOST_API bool ryIsParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent);
RY_HOST_API bool ryIsParentRootGeneralized(RootRecordPtr child, RootRecordPtr parent);
// Clears the array's root mark and parent.
RY_HOST_API void ryUnrootArray(ryArray_tag* a);
// Number of valid parents of the record; whether it has any.
RY_HOST_API std::uint64_t ryNumParents(const RootRecordPtr& r);
RY_HOST_API bool ryHasParents(const RootRecordPtr& r);
// Forgets the cached reachability answers through the record.
RY_HOST_API void ryInvalidateDeadPath(const RootRecordPtr& r);
// Marks the record's owner as being destroyed.
RY_HOST_API void rySetOwnerBeingDestroyed(const RootRecordPtr& r);
// Lets the record cache a reachability answer.
RY_HOST_API void rySetDeadPathEnabled(const RootRecordPtr& r, bool value);
// Sets whether the record can be part of a reference cycle.
RY_HOST_API void rySetCanContainCyclicReference(RootRecord* r, bool value);

// Whether a root is reachable from the record through its parents; old_system
// tells whether the path passes the old object system. Never throws.
RY_HOST_API bool ryIsRooted(const RootRecordPtr& r, bool& old_system);
// Whether a parent of the record is not marked for cycle detection.
RY_HOST_API bool ryIsThereAnUnmarkedParent(const RootRecordPtr& r);
// Walks the records above r, calling v for each edge.
RY_HOST_API void ryVisitRootRecords(const RootRecordPtr& r, RootRecordVisitor& v);
// Calls f with the owner array of each direct parent of r.
RY_HOST_API void ryVisitRootRecordDirectParents(const RootRecordPtr& r, const std::function<void(ryArray_tag*)>& f);

// Installs the dump callbacks (NULL: none).
RY_HOST_API void ryRegisterWSDumpFcn(WSDumpFcn f);
RY_HOST_API void ryRegisterObjDumpFcn(ObjDumpFcn f);
// Writes the array (and what it holds, each once by seen) or the record to o.
RY_HOST_API void dumpRYArray(const ryArray_tag* a, const std::string& prefix, std::set<const ryArray_tag*>& seen,
                             std::ostream& o);
RY_HOST_API void dumpRootRecord(const RootRecordPtr& r, const std::string& prefix, std::ostream& o);

// Containment: whether the array's record is referenced by the old object
// system, whether it has cycle-detection contents, and whether the container
// keeps internal references to what it holds.
RY_HOST_API bool ryGetIsReferencedByOldSystem(const ryArray_tag* a);
RY_HOST_API bool ryHasCycleDetectionContents(const ryArray_tag* a);
RY_HOST_API bool ryShouldArrayContainInternalReference(const ryArray_tag* container);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix {
// The host's callback for arrays holding handle objects stored into (or
// taken out of) containers that keep internal references.
class RY_HOST_API ObjectRefCountInterface {
public:
    virtual void addReference(ryArray_tag* a, bool referenced_by_old_system) = 0;
    virtual void removeReference(ryArray_tag* a) = 0;
    virtual ~ObjectRefCountInterface() = default;
    // Installs i; NULL reinstalls the do-nothing default.
    static void set(ObjectRefCountInterface* i) noexcept;
    // The current interface, never NULL.
    static ObjectRefCountInterface* get() noexcept;
};
// The do-nothing interface in place until the host installs its own.
class ObjectRefCountInterfaceDefault : public ObjectRefCountInterface {
public:
    void addReference(ryArray_tag*, bool) override {}
    void removeReference(ryArray_tag*) override {}
};
}  // namespace matrix
