#include "base/build_info.hpp"

#include <cstdio>

int main() {
    std::fprintf(stderr, "%s %s: the window is not built yet\n", base::product_name, base::product_version);
    return 0;
}
