/*
 * Fills a registry with the built-in operations by calling one registration function per operation
 * family; a new family has to be declared in the header and called here before its operations can
 * be found.
 */
#include "platform/ml/ops/BuiltinOps.hpp"

#include "platform/ml/runtime/OpRegistry.hpp"

namespace sonvale::platform::ml {

void registerBuiltinOps(OpRegistry &registry) {
    registerConstantOps(registry);
    registerElementwiseOps(registry);
    registerReductionOps(registry);
    registerLinearOps(registry);
    registerShapeOps(registry);
    registerIndexingOps(registry);
    registerTensorOps(registry);
    registerStateOps(registry);
    registerConvOps(registry);
    registerPoolOps(registry);
    registerNormalizationOps(registry);
    registerRecurrentOps(registry);
    registerAttentionOps(registry);
    registerResizeOps(registry);
    registerRandomOps(registry);
}

} // namespace sonvale::platform::ml
