#include "apps/setup/setup_context.h"

namespace marlune {

SetupContext& CurrentSetupContext() {
    static SetupContext context;
    return context;
}

}  // namespace marlune
