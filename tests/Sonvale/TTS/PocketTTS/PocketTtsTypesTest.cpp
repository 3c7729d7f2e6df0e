/*
 * Pins down the small value types that select and describe a setup: language packs, model
 * placement, compute units and errors. Raw strings must parse back to the value they came from,
 * and the language also decides folder and layer count. Compute units hold optional choices whose
 * gaps are filled only when they are resolved for a placement, so equality and hashing work on the
 * choices as given.
 */
#include "Sonvale/PocketTtsModelPlacement.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsLanguage.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace sonvale {
namespace {

using platform::ml::MLComputeUnits;

// Parsing accepts neither another letter case, nor a shortened name, nor the name of the
// enumerator; whatever does not match gives no value.
TEST(PocketTtsTypes, RawValuesAreMatchedExactly) {
    EXPECT_EQ(pocketTtsLanguage("french_24l"), PocketTtsLanguage::french24L);
    EXPECT_EQ(pocketTtsLanguage("French_24l"), std::nullopt);
    EXPECT_EQ(pocketTtsLanguage("french"), std::nullopt);
    EXPECT_EQ(pocketTtsModelPlacement("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_EQ(pocketTtsModelPlacement("aneState"), std::nullopt);
    EXPECT_EQ(pocketTtsModelPlacement(""), std::nullopt);

    // Every pack parses back from its own raw value, lives in its own folder, and the layer count
    // follows the "_24l" suffix.
    std::unordered_set<std::string> folders;
    for (const auto language : allPocketTtsLanguages()) {
        const std::string raw(rawValue(language));
        EXPECT_EQ(pocketTtsLanguage(raw), language) << raw;
        EXPECT_EQ(repoSubdirectory(language), "v2.1/" + raw);
        EXPECT_EQ(transformerLayers(language), raw.ends_with("_24l") ? 24 : 6) << raw;
        folders.insert(repoSubdirectory(language));
    }
    // Ten different folders from the loop mean that no two languages share one. A new language has
    // to raise this number.
    EXPECT_EQ(folders.size(), 10u);
    EXPECT_EQ(allPocketTtsLanguages().front(), PocketTtsLanguage::english);
    EXPECT_EQ(allPocketTtsLanguages().back(), PocketTtsLanguage::spanish24L);
}

TEST(PocketTtsTypes, ComputeUnitsFillGapsPerPlacement) {
    using Resolved = PocketTtsComputeUnits::Resolved;
    constexpr auto all = MLComputeUnits::all, cpu = MLComputeUnits::cpuOnly, gpu = MLComputeUnits::cpuAndGPU,
                   ane = MLComputeUnits::cpuAndNeuralEngine;
    struct Case {
        PocketTtsComputeUnits units;
        PocketTtsModelPlacement placement;
        Resolved want;
    };
    // Only one entry is set, to show that an explicit choice survives while the gaps around it are
    // filled.
    PocketTtsComputeUnits onlyFlowLM;
    onlyFlowLM.flowLM = gpu;
    // The second entry is the flow model and the last the decoder. With nothing chosen, the flow
    // model goes to the Neural Engine only under the ane placement, and the decoder resolves to
    // the CPU under all three.
    const Case cases[] = {
        {PocketTtsComputeUnits::defaults(), PocketTtsModelPlacement::ane, {all, ane, all, cpu}},
        {PocketTtsComputeUnits::defaults(), PocketTtsModelPlacement::gpu, {all, all, all, cpu}},
        {PocketTtsComputeUnits::defaults(), PocketTtsModelPlacement::aneState, {all, all, all, cpu}},
        {PocketTtsComputeUnits::uniform(cpu), PocketTtsModelPlacement::ane, {cpu, cpu, cpu, cpu}},
        {PocketTtsComputeUnits::avoidNeuralEngine(), PocketTtsModelPlacement::ane, {gpu, gpu, gpu, cpu}},
        {onlyFlowLM, PocketTtsModelPlacement::ane, {all, gpu, all, cpu}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.units.resolved(c.placement), c.want) << rawValue(c.placement);

    auto avoid = PocketTtsComputeUnits::avoidNeuralEngine();
    // avoidNeuralEngine does not put the decoder on the GPU, so the two differ until that entry is
    // set as well.
    EXPECT_NE(avoid, PocketTtsComputeUnits::uniform(gpu));
    avoid.mimiDecoder = gpu;
    EXPECT_EQ(avoid, PocketTtsComputeUnits::uniform(gpu));
    // Equal values must have equal hashes, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<PocketTtsComputeUnits>{}(avoid),
              std::hash<PocketTtsComputeUnits>{}(PocketTtsComputeUnits::uniform(gpu)));
    // An absent entry and cpuOnly (raw value 0) are different choices.
    PocketTtsComputeUnits cpuConditioner;
    cpuConditioner.conditioner = cpu;
    EXPECT_NE(cpuConditioner, PocketTtsComputeUnits::defaults());
    EXPECT_NE(std::hash<PocketTtsComputeUnits>{}(cpuConditioner),
              std::hash<PocketTtsComputeUnits>{}(PocketTtsComputeUnits::defaults()));
}

TEST(PocketTtsTypes, LabelsAndErrorDescriptions) {
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // A value outside the enumeration still gets a label that carries its number.
    EXPECT_EQ(pocketTtsLabel(static_cast<MLComputeUnits>(7)), "unknown(7)");

    struct Case {
        PocketTTSError error;
        PocketTTSErrorCode kind;
        const char *description;
    };
    const Case cases[] = {
        {PocketTTSError::downloadFailed("x"), PocketTTSErrorCode::downloadFailed, "Download failed: x"},
        {PocketTTSError::corruptedModel("x"), PocketTTSErrorCode::corruptedModel, "Model x is corrupted"},
        {PocketTTSError::modelNotFound("x"), PocketTTSErrorCode::modelNotFound, "Model x not found"},
        {PocketTTSError::processingFailed("x"), PocketTTSErrorCode::processingFailed, "Processing failed: x"},
    };
    // what() gives the full description with its prefix or suffix, while text() returns just the
    // argument, which is what many of the synthesis and cloning tests compare.
    for (const auto &c : cases) {
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.text(), "x");
    }
}

} // namespace
} // namespace sonvale
