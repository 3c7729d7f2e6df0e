#pragma once

namespace sonvale::platform::ml {

class OpRegistry;

// The fused form of a read_state -> slice_update -> write_state chain (operands: the state "input",
// "update" and the slice operands); the interpreter puts it in place of such chains.
inline constexpr const char *kSliceUpdateInState = "@slice_update_in_state";

// One function per operation family; each file under ops/ registers its own operations.
void registerConstantOps(OpRegistry &registry);
void registerElementwiseOps(OpRegistry &registry);
void registerReductionOps(OpRegistry &registry);
void registerLinearOps(OpRegistry &registry);
void registerShapeOps(OpRegistry &registry);
void registerIndexingOps(OpRegistry &registry);
void registerTensorOps(OpRegistry &registry);
void registerStateOps(OpRegistry &registry);
void registerConvOps(OpRegistry &registry);
void registerPoolOps(OpRegistry &registry);
void registerNormalizationOps(OpRegistry &registry);
void registerRecurrentOps(OpRegistry &registry);
void registerAttentionOps(OpRegistry &registry);
void registerResizeOps(OpRegistry &registry);
void registerRandomOps(OpRegistry &registry);

} // namespace sonvale::platform::ml
