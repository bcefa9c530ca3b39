#pragma once

// File storage: the manager and its disks, their operations, stored files and the web routes.
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/manager.hpp>
#include <halvern/storage/path.hpp>
#include <halvern/storage/stored_file.hpp>
#include <halvern/storage/web.hpp>
