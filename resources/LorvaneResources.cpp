#include "LorvaneResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the generated initialiser in the enclosing
// namespace, so it has to be expanded at global scope.
static void initLorvaneResources()
{
    Q_INIT_RESOURCE(lorvane);
}

namespace lorvane {

void registerResources()
{
    initLorvaneResources();
}

} // namespace lorvane
