#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"

#include "ScopedEnvironment.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using sonvale::Repo;
using sonvale::SortformerConfig;
using sonvale::ModelNames::getRequiredModelNames;
using sonvale::ModelNames::NameSet;
using sonvale::testing::LogCapture;
using sonvale::testing::ScopedEnvironment;
namespace ModelNames = sonvale::ModelNames;

namespace {

struct RequiredCase {
    Repo repo;
    std::optional<std::string> variant;
    NameSet expected;
};

std::string describe(const RequiredCase &c) {
    return c.repo.rawValue() + " variant " + c.variant.value_or("(none)");
}

NameSet required(Repo repo, const std::optional<std::string> &variant) {
    return variant ? getRequiredModelNames(repo, *variant) : getRequiredModelNames(repo);
}

void expectSets(std::initializer_list<RequiredCase> cases) {
    for (const auto &c : cases)
        EXPECT_EQ(required(c.repo, c.variant), c.expected) << describe(c);
}

const NameSet kParakeetV3Int8{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                              "JointDecisionv3.mlmodelc"};
const NameSet kUnifiedDecoderSide{"parakeet_unified_decoder.mlmodelc",
                                  "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
                                  "metadata.json"};
const NameSet kLocalVqeAll{"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                           "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"};
const NameSet kStyleTts2Base{"text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
                             "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
                             "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                             "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
const NameSet kSupertonicShared{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                                "unicode_indexer.json"};

NameSet plus(NameSet base, std::initializer_list<std::string> more) {
    base.insert(more);
    return base;
}

NameSet luxTtsFiles(const std::string &folder) {
    return {folder + "/TextEncoder.mlmodelc",
            folder + "/FmDecoder.mlmodelc",
            "vocoder/Vocoder282.mlmodelc",
            "vocoder/Vocoder555.mlmodelc",
            "tokens.txt",
            "config.json"};
}

} // namespace

TEST(RequiredModelNames, RecognitionVariantsPickTheirEncoders) {
    expectSets({
        {Repo::parakeetV3, std::nullopt, kParakeetV3Int8},
        {Repo::parakeetV3, "int8", kParakeetV3Int8},
        {Repo::parakeetV3,
         "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3,
         "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "INT4", kParakeetV3Int8},
        {Repo::parakeetRedux, std::nullopt, kParakeetV3Int8},
        {Repo::parakeetV2,
         "int4",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetTdtCtc110m,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::canary1bV2,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2,
         "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
          "vocab.json"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "Int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::parakeetUnified, "offline-fp16", plus(kUnifiedDecoderSide, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "offline", plus(kUnifiedDecoderSide, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-fp16", kUnifiedDecoderSide},
        {Repo::nemotronStreaming1120,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::nemotronMultilingual,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
    });
}

TEST(RequiredModelNames, DiarizationVariantsNameFilesOrFallBack) {
    const auto lseendAll = required(Repo::lseendCallHome, std::nullopt);
    EXPECT_EQ(lseendAll.size(), 20u);
    EXPECT_TRUE(lseendAll.contains("500ms/ls_eend_ami_500ms.mlmodelc"));
    EXPECT_EQ(required(Repo::lseendAmi, std::nullopt), lseendAll);

    const auto sortformerAll = required(Repo::sortformer, std::nullopt);
    EXPECT_EQ(sortformerAll.size(), 7u);
    EXPECT_TRUE(std::all_of(sortformerAll.begin(), sortformerAll.end(),
                            [](const std::string &name) { return name.starts_with("v3/fp16/"); }));
    EXPECT_TRUE(sortformerAll.contains("v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc"));

    expectSets({
        {Repo::diarizer,
         "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, std::nullopt, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::sortformer, "v3/palettized/Sortformer_v2.mlmodelc", {"v3/palettized/Sortformer_v2.mlmodelc"}},
        {Repo::lseendCallHome, "200ms/ls_eend_ch_200ms", {"200ms/ls_eend_ch_200ms.mlmodelc"}},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "weights/custom.bin", {"weights/custom.bin"}},
    });
}

TEST(RequiredModelNames, EnhancementVoiceActivityAndDecisionSets) {
    expectSets({
        {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::localVqe, "v1.3-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc"}},
        {Repo::localVqe, "v1.2-512ms", kLocalVqeAll},
        {Repo::localVqe, std::nullopt, kLocalVqeAll},
        {Repo::vad, "anything", {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::quorvel, std::nullopt, {"quorvel_fp16_options32.mlmodelc"}},
    });
}

TEST(RequiredModelNames, SynthesisVariantsPickTheirModels) {
    expectSets({
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t512", kStyleTts2Base},
        {Repo::styletts2, std::nullopt, kStyleTts2Base},
        {Repo::supertonic3, "ane-q8",
         plus(kSupertonicShared, {"VectorEstimatorVariants/VectorEstimator_L128_q8.mlmodelc",
                                  "VectorEstimatorVariants/VectorEstimator_L256_q8.mlmodelc",
                                  "VectorEstimatorVariants/VectorEstimator_L512_q8.mlmodelc"})},
        {Repo::supertonic3, "dyn-", plus(kSupertonicShared, {"VectorEstimatorVariants/VectorEstimator_.mlmodelc"})},
        {Repo::supertonic3, std::nullopt, plus(kSupertonicShared, {"VectorEstimator.mlmodelc"})},
        {Repo::chatterboxNano,
         "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
        {Repo::chatterboxNano,
         "standard",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoroAneZh,
         std::nullopt,
         {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
          "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc", "vocab.json",
          "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
        {Repo::pocketTts,
         std::nullopt,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {Repo::neuTts,
         std::nullopt,
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
    });
    const auto styleAll = required(Repo::styletts2, "all");
    EXPECT_EQ(styleAll.size(), 14u);
    EXPECT_TRUE(styleAll.contains("fused_diffusion_sampler_fp16_t64.mlmodelc"));
    const auto corvane = required(Repo::corvaneNano, std::nullopt);
    EXPECT_EQ(corvane.size(), 9u);
    EXPECT_TRUE(corvane.contains("synthesizer_f2048.mlmodelc"));
    EXPECT_TRUE(corvane.contains("encoder.mlmodelc"));
}

TEST(RequiredModelNames, PocketTtsPlacementsAndPrecisions) {
    using sonvale::PocketTtsModelPlacement;
    using sonvale::PocketTtsPrecision;
    namespace P = ModelNames::PocketTTS;
    EXPECT_TRUE(P::requiredModels(PocketTtsPrecision::int8).contains("flowlm_stepv2.mlmodelc"));
    EXPECT_EQ(P::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane),
              P::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane));
    EXPECT_TRUE(P::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane)
                    .contains("cond_prefill_ane.mlmodelc"));
    EXPECT_EQ(P::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState),
              (NameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
}

TEST(RequiredModelNames, LuxTtsFollowsTheEnvironmentOverride) {
    struct Case {
        std::optional<std::string> environment;
        std::optional<std::string> variant;
        std::string folder;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "gpu"}, {" ANE\n", std::nullopt, "ane"}, {"\tGpu \r\n", std::nullopt, "gpu"},
        {"cpu", std::nullopt, "gpu"},        {"", std::nullopt, "gpu"},       {"ane", "gpu", "gpu"},
        {std::nullopt, "custom", "custom"},
    };
    for (const auto &c : cases) {
        ScopedEnvironment environment("SONVALE_LUXTTS_VARIANT", c.environment);
        EXPECT_EQ(required(Repo::luxtts, c.variant), luxTtsFiles(c.folder))
            << "environment " << c.environment.value_or("(unset)") << ", variant " << c.variant.value_or("(none)");
    }
}

TEST(RequiredModelNames, VariantThatLeavesTheModelFolderFallsBackToTheDefaultSet) {
    ScopedEnvironment environment("SONVALE_LUXTTS_VARIANT", std::nullopt);
    const RequiredCase cases[] = {
        {Repo::sortformer, "../../../.ssh/authorized_keys", required(Repo::sortformer, std::nullopt)},
        {Repo::sortformer, "/etc/passwd", required(Repo::sortformer, std::nullopt)},
        {Repo::nemotron3Diarization, "a/../../b", required(Repo::nemotron3Diarization, std::nullopt)},
        {Repo::lseendAmi, "../100ms/escape", required(Repo::lseendAmi, std::nullopt)},
        {Repo::supertonic3, "dyn-../../escape", required(Repo::supertonic3, std::nullopt)},
        {Repo::luxtts, "../../gpu", luxTtsFiles("gpu")},
        {Repo::luxtts, "ane\\..\\..", luxTtsFiles("gpu")},
    };
    for (const auto &c : cases) {
        LogCapture logs;
        EXPECT_EQ(required(c.repo, c.variant), c.expected) << describe(c);
        EXPECT_TRUE(logs.contains("Ignoring model variant that reaches outside its model folder: " + *c.variant))
            << describe(c);
    }
}

TEST(RequiredModelNames, ContainedRelativePaths) {
    for (const char *name : {"a", "v3/fp16/Sortformer_v2.mlmodelc", "..a", "a..", ".hidden", "dir/file.json"})
        EXPECT_TRUE(ModelNames::isContainedRelativePath(name)) << name;
    for (const char *name : {"", "/a", "a/", "a//b", ".", "./a", "a/..", "..", "a\\b", "a\nb"})
        EXPECT_FALSE(ModelNames::isContainedRelativePath(name)) << name;
}

TEST(RequiredModelNames, EveryCaseHasADefaultSetInsideItsFolder) {
    for (const Repo repo : Repo::allCases()) {
        const auto names = getRequiredModelNames(repo);
        EXPECT_FALSE(names.empty()) << repo.rawValue();
        for (const auto &name : names)
            EXPECT_TRUE(ModelNames::isContainedRelativePath(name)) << repo.rawValue() << ": " << name;
    }
}

TEST(RequiredModelNames, EachCallReturnsAFreshSet) {
    auto first = getRequiredModelNames(Repo::diarizer, "offline");
    first.clear();
    first.insert("tampered");
    EXPECT_EQ(getRequiredModelNames(Repo::diarizer, "offline"), ModelNames::OfflineDiarizer::requiredModels());
    EXPECT_EQ(ModelNames::OfflineDiarizer::requiredModels().size(), 5u);
}

TEST(ModelNamesSortformer, BundlesAndPresetCompatibility) {
    namespace S = ModelNames::Sortformer;
    EXPECT_EQ(S::fileName(S::Variant::efficientV2_1, S::ModelPrecision::palettized),
              "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
    EXPECT_EQ(S::bundle(S::defaultVariant), S::defaultBundle);
    EXPECT_EQ(S::offlineBundle(S::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(S::modelPrecision("palettized"), S::ModelPrecision::palettized);
    EXPECT_EQ(S::modelPrecision("Palettized"), std::nullopt);

    SortformerConfig config = SortformerConfig::balancedV2();
    config.precision = S::ModelPrecision::palettized;
    EXPECT_EQ(S::bundle(config), "v3/palettized/SortformerNvidiaLow_v2.mlmodelc");
    config.modelVariant.reset();
    EXPECT_EQ(S::bundle(config), std::nullopt);

    for (const auto variant : S::allVariants)
        EXPECT_EQ(S::defaultConfiguration(variant).modelVariant, variant);
    EXPECT_TRUE(S::isCompatible(S::Variant::fastV2_1, SortformerConfig::fastV2()));
    EXPECT_FALSE(S::isCompatible(S::Variant::balancedV2, SortformerConfig::fastV2()));
    EXPECT_FALSE(S::isCompatible(S::Variant::fastV2, SortformerConfig::efficientV2_1()));
    // Only the chunk span in mel frames counts, not how it is split between core and context.
    SortformerConfig shifted = SortformerConfig::fastV2();
    shifted.chunkLen += 1;
    shifted.chunkRightContext -= 1;
    EXPECT_TRUE(S::isCompatible(S::Variant::fastV2, shifted));
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
}

TEST(ModelNamesLseend, FileNamesAndStepSizes) {
    namespace L = ModelNames::LSEEND;
    EXPECT_EQ(L::fileName(L::Variant::callhome, L::StepSize::step300ms), "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(L::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(L::repo(L::Variant::dihard2), Repo::lseendDihard2);
    EXPECT_EQ(L::stepSize(5), L::StepSize::step500ms);
    EXPECT_EQ(L::stepSize(0), std::nullopt);
    EXPECT_EQ(L::stepSize(6), std::nullopt);
}

TEST(ModelNamesFunctions, NamesComputedFromArguments) {
    using sonvale::ParakeetEncoderPrecision;
    using sonvale::UnifiedEncoderPrecision;
    EXPECT_EQ(sonvale::parakeetEncoderPrecision("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(sonvale::parakeetEncoderPrecision("int8v2"), std::nullopt);
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              ModelNames::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              ModelNames::ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(ModelNames::LocalVQE::variantKey(sonvale::LocalVqeVariant::v13, sonvale::LocalVqeChunk::batch256ms),
              "v1.3-256ms");
    EXPECT_EQ(ModelNames::Supertonic3::vectorEstimatorFile(std::nullopt, 256),
              "VectorEstimatorVariants/VectorEstimator_L256.mlmodelc");
    EXPECT_EQ(ModelNames::StyleTTS2::bucketModels(96), NameSet{});
    EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
}
