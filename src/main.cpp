#include <cstdio>

// The journal's entry point. The application foundation (builder, console kernel, serve loop) is
// not part of the tree yet, so the executable only says what it is.
int main() {
    std::puts("Halvernkit 0.1.4: the journal's application foundation is not built yet.");
    return 0;
}
