// Compiled with the core libraries' settings only: it must fail, because the core has no
// way to reach Qt. The CoreCannotIncludeQt test checks that it does.
#include <QString>

int QtBoundaryProbe() {
    return QString().size();
}
