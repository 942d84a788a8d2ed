// The fields of a stream's subsystem data (slot 1, or slot 2 for the
// writer's sizing pass): one struct whose fields belong to the subsystems
// that store data with the stream. The slot holds the struct or, once asked
// for in order to be written, its serialized bytes; a field operation turns
// the bytes back into the struct.
#pragma once
#include "ry.h"

struct qoStreamRec_tag;

namespace matrix::serialize {
// The named field of the slot's struct, or NULL; the stream keeps it. A
// stream without slots (sequential) raises "NUMORA:matrix:object_wont_fit_down_pipe".
ryArray_tag* getSubsystemField(qoStreamRec_tag* stream, const char* name, int slot);
// Stores value (ownership passes) as the named field: 0, or 1 when the
// struct or the field cannot be made. A stream without slots destroys the
// value and reports 0.
int setSubsystemField(qoStreamRec_tag* stream, ryArray_tag* value, const char* name, int slot);
}  // namespace matrix::serialize

namespace matrix::detail {
struct ClassOperations;
// Installs the array-item writer and reader in the stream services.
void register_array_item_services(ClassOperations& ops) noexcept;
}  // namespace matrix::detail
