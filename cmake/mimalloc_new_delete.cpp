// The one translation unit that routes C++ operator new and delete to mimalloc.
#include <mimalloc-new-delete.h>
