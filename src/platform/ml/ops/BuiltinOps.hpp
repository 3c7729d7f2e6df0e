#pragma once

namespace sonvale::platform::ml {

class OpRegistry;

// The fused form of a read_state -> slice_update -> write_state chain (operands: the state "input",
// "update" and the slice operands); the interpreter puts it in place of such chains.
inline constexpr const char *kSliceUpdateInState = "@slice_update_in_state";

// The fused form of a 1-D conv -> abs -> max_pool chain: the pooling's own operands under their names,
// the convolution's under `kFusedConvOperandPrefix` + name. It computes the convolution a stretch of
// output time at a time, so the whole convolution map never exists at once.
inline constexpr const char *kConvAbsMaxPool = "@conv_abs_max_pool";
inline constexpr const char *kFusedConvOperandPrefix = "conv@";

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
