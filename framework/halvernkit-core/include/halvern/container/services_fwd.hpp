#pragma once

// Forward declarations of the container's types, for headers that hold them by pointer (the
// context carries a chain entry, the application state owns the container).
namespace halvern::container::services {
class ServiceId;
class Resolving;
class Builder;
class BuildGuard;
class Services;
struct Slot;
struct Erased;
}  // namespace halvern::container::services
