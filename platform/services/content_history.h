// The package-metadata (content history) services that a host may register:
// a factory that makes one serializer per stream file name, and the
// serializer that turns the collection into an array and back. The slot
// order of the virtual operations is fixed (the destructor takes slots 0
// and 1).
#pragma once
#include <memory>
#include <string>


struct ryArray_tag;

namespace Tarnwheel::NumoraPackages::Serialization {

class IContentHistoryCollectionSerializer {
public:
    virtual ~IContentHistoryCollectionSerializer() = default;
    // Slot 2: takes over the collection read back from a stream.
    virtual void deserializeCollection(ryArray_tag* collection) = 0;
    // Slot 3: the collection to store, a new array passing to the caller,
    // or NULL.
    virtual ryArray_tag* serializeCollection() = 0;
};

class IContentHistoryCollectionSerializerFactory {
public:
    virtual ~IContentHistoryCollectionSerializerFactory() = default;
    // Slot 2: makes the serializer for a stream file name.
    virtual std::shared_ptr<IContentHistoryCollectionSerializer> createSerializer(const std::u16string& name) = 0;
    // Slot 3: the serializer made for that name, or an empty handle.
    virtual std::shared_ptr<IContentHistoryCollectionSerializer> getSerializer(const std::u16string& name) = 0;
};

}  // namespace Tarnwheel::NumoraPackages::Serialization
