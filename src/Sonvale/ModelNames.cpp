/*
 * Works out which files and folders of a model repository have to be present, as paths relative to
 * the model's folder. `getRequiredModelNames` is the general way in: `namesFor` picks the model
 * family by repository, the family's functions build the set, and a set shaped by a variant is
 * then checked for paths that leave the folder. Fixed sets are function-local statics, built on
 * first use and returned by reference, while sets that depend on a variant, precision or size are
 * built anew and returned by value. The remaining functions compose single names from enum values,
 * and the sets are built from the same functions so that both agree. An unknown variant generally
 * falls back to a default set instead of failing.
 */
#include "Sonvale/ModelNames.hpp"

#include "Sonvale/Shared/AppLogger.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>

namespace sonvale::ModelNames {

namespace {

constexpr std::string_view kCompiledModelSuffix = ".mlmodelc";

// Copies each view into an owned string. `emplace` is needed because the conversion from
// string_view to string is explicit.
NameSet names(std::initializer_list<std::string_view> list) {
    NameSet result;
    for (const auto name : list)
        result.emplace(name);
    return result;
}

// Takes `first` by value, so a shared static set passed here is copied and stays unchanged.
NameSet unite(NameSet first, const NameSet &second) {
    first.insert(second.begin(), second.end());
    return first;
}

// Appends without looking at the end of the stem, so a name that already carries the suffix would
// get it twice.
std::string compiled(std::string_view stem) {
    return std::string(stem) + std::string(kCompiledModelSuffix);
}

const AppLogger &logger() {
    static const AppLogger instance("ModelNames");
    return instance;
}

void warnAboutEscapingVariant(std::string_view variant) {
    logger().warning("Ignoring model variant that reaches outside its model folder: " + std::string(variant));
}

// The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, compare below
// 0x20 and make every accented name look like a control character.
bool isControlCharacter(char character) {
    const auto code = static_cast<unsigned char>(character);
    return code < 0x20 || code == 0x7f;
}

// Text of blanks alone gives an empty string; "  GPU\n" has its first and last letters at 2 and 4,
// so 3 characters are kept and become "gpu".
std::string trimmedLowercase(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    std::string result(text.substr(first, last - first + 1));
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return result;
}

// The set a case needs, before the check that every name stays inside the case's folder.
NameSet namesFor(Repo repo, std::optional<std::string_view> variant) {
    // False when no variant is given, so each test below falls through to its default.
    const auto variantIs = [&](std::string_view text) { return variant && *variant == text; };
    // A given variant becomes the only name in the set, taken as it is plus the suffix. Nothing is
    // checked here; `getRequiredModelNames` does that afterwards.
    const auto singleOrDefault = [&](const NameSet &fallback, std::string_view suffix = {}) {
        return variant ? NameSet{std::string(*variant) + std::string(suffix)} : fallback;
    };
    switch (repo.value()) {
    case Repo::quorvel:
        return Quorvel::requiredModels();
    case Repo::vad:
        return VAD::requiredModels();
    case Repo::localVqe:
        return LocalVQE::requiredModels(variant);
    case Repo::parakeetV3: {
        // No variant, or one that stands for no known precision, means the int8 encoder.
        const auto named = variant ? parakeetEncoderPrecision(*variant) : std::nullopt;
        return ASR::requiredModelsV3(named.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
    case Repo::plorra2:
        // The same parts as `ASR::requiredModels`, but with the V3 joint file in place of the
        // plain one.
        return names({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
    case Repo::parakeetV2:
        return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b:
        return CTC::requiredModels();
    case Repo::senseVoiceSmall:
        return SenseVoice::requiredModels(variant);
    case Repo::campPlus:
        return CampPlus::requiredModels();
    case Repo::fsmnVad:
        return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh:
        return ParaformerZh::requiredModels();
    case Repo::parakeetJa:
        return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280:
        return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560:
        return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified:
        return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
        return names({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                      "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                      "joint_noencproj_batched.mlmodelc"});
    case Repo::diarizer:
        // Just the exact text "offline" selects the offline set; any other variant is ignored.
        return variantIs("offline") ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro:
        // The repository's root holds the shared English grapheme-to-phoneme models.
        return G2P::requiredModels();
    case Repo::kokoroAne:
        return KokoroAne::requiredModels();
    case Repo::kokoroAneZh:
        return KokoroAne::requiredModelsZh();
    case Repo::kokoroAneJa:
        return KokoroAne::requiredModelsJa();
    case Repo::sortformer:
        // Here the variant must be the complete relative path including its suffix, such as
        // "v3/fp16/Sortformer_v2.1.mlmodelc".
        return singleOrDefault(Sortformer::requiredModels());
    case Repo::nemotron3Diarization:
        return singleOrDefault(Nemotron3::requiredAssets());
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
        // Unlike Sortformer, the variant comes without the suffix: "100ms/ls_eend_ami_100ms"
        // becomes "100ms/ls_eend_ami_100ms.mlmodelc".
        return singleOrDefault(LSEEND::requiredModels(), kCompiledModelSuffix);
    case Repo::pocketTts:
        return PocketTTS::requiredModels();
    case Repo::multilingualG2p:
        return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m:
        return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
        return CohereTranscribe::requiredModels();
    case Repo::canary1bV2:
        // Anything but the exact texts "fp16" and "int8", including no variant, means int4.
        return Canary::requiredModels(variantIs("fp16")   ? CanaryPrecision::fp16
                                      : variantIs("int8") ? CanaryPrecision::int8
                                                          : CanaryPrecision::int4);
    case Repo::styletts2:
        if (variantIs("all"))
            return StyleTTS2::allModels();
        // "t128" selects just the two files made for 128 tokens, not the base set as well; "all"
        // is the variant that joins them.
        for (const int tokens : {64, 128, 256})
            if (variantIs("t" + std::to_string(tokens)))
                return StyleTTS2::bucketModels(tokens);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3:
        return Supertonic3::requiredFiles(variant);
    case Repo::neuTts:
        return NeuTts::requiredModels();
    case Repo::luxtts:
        return LuxTts::requiredFiles(variant);
    case Repo::corvaneMicro:
    case Repo::corvaneNano:
        return Corvane::requiredModels();
    case Repo::varnelInt8:
    case Repo::varnelFp32:
        return Varnel::requiredModels();
    case Repo::chatterbox:
        return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
        return variantIs("extended") ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                                     : ChatterboxNano::requiredModels();
    }
    // Reached just for a value without a case above. The switch has no default, so compilers can
    // warn when a new repository is left out.
    return {};
}

} // namespace

// The check is skipped without a variant, because the names then come from this program's own
// constants. With one, a single bad name discards the whole set: "../x" for Sortformer gives the
// set {"../x"}, which is refused, and the default set is returned after a warning.
NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    auto required = namesFor(repo, variant);
    if (!variant || std::all_of(required.begin(), required.end(), isContainedRelativePath))
        return required;
    // A variant becomes part of a path in the model store; one that climbs out of the case's folder
    // would make the download write elsewhere on disk, so it counts as an unknown variant.
    warnAboutEscapingVariant(*variant);
    return namesFor(repo, std::nullopt);
}

// Accepts names made of non-empty pieces between slashes, none of them "." or "..". An absolute
// path fails because its first piece is empty, and so do "a//b" and "a/". "a/../b" is refused
// although it would end up inside the folder, while "a..b" passes because the dots are not a whole
// piece. Backslashes are refused since they separate folders on Windows, and a NUL, which would
// cut a C path short, is among the refused control characters.
bool isContainedRelativePath(std::string_view name) {
    if (name.empty() || std::any_of(name.begin(), name.end(), isControlCharacter) ||
        name.find('\\') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // Each pass checks the piece from `start` to the next slash; the piece without a slash after
    // it is the last, and reaching its end means that all have passed.
    while (true) {
        const auto end = name.find('/', start);
        const auto piece = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// ---- Recognition, transducer families

const NameSet &ASR::requiredModels() {
    // Initialization of a local static is thread-safe, and the set is never changed afterwards, so
    // callers may keep the reference and share it between threads. The other fixed sets in this
    // namespace work the same way.
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

// Like `requiredModels`, but without a separate encoder file.
const NameSet &ASR::requiredModelsFused() {
    static const NameSet set = names({preprocessorFile, decoderFile, jointFile});
    return set;
}

// Only the encoder's name depends on the precision; the joint file is the V3 one.
NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return names({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

// The repository is ignored: each one uses the same vocabulary file name.
std::string_view ASR::vocabulary(Repo) {
    return vocabularyFile;
}

const NameSet &TDTJa::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet &CTC::requiredModels() {
    static const NameSet set = names({melSpectrogramPath, audioEncoderPath});
    return set;
}

const NameSet &ParakeetEOU::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, jointFile, vocab});
    return set;
}

// Asks for `decoderJointFile` in addition to the separate decoder and joint files, and for the
// int8 encoder only.
const NameSet &NemotronStreaming::requiredModels() {
    static const NameSet set =
        names({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}

// The precision mark goes before the suffix, and fp16 has none: the context "x" gives
// "parakeet_unified_encoder_streaming_x_int8.mlmodelc" for int8 and
// "parakeet_unified_encoder_streaming_x.mlmodelc" for fp16.
std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    const std::string stem = "parakeet_unified_encoder_streaming_" + std::string(contextSuffix);
    return compiled(precision == UnifiedEncoderPrecision::int8 ? stem + "_int8" : stem);
}

std::string_view ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}

// An encoder is part of the set just for variants that start with "offline": "offline-fp16" adds
// the fp16 one, plain "offline" the int8 one. Otherwise the set holds the four common files alone,
// and a streaming encoder has to be named through `streamingEncoderFile`, which needs a context
// this function does not get.
NameSet ParakeetUnified::requiredModels(std::optional<std::string_view> variant) {
    auto required = names({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline"))
        required.emplace(offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                       : UnifiedEncoderPrecision::int8));
    return required;
}

// ---- Recognition, other families

NameSet Canary::requiredModels(CanaryPrecision precision) {
    // The encoder and decoder change with the precision, and fp16 is the one without a mark in the
    // name. The preprocessor, projection and vocabulary files are the same for all three.
    const std::string_view suffix = precision == CanaryPrecision::int4   ? "Int4"
                                    : precision == CanaryPrecision::int8 ? "Int8"
                                                                         : "";
    return names({preprocessorFile, projectionFile, compiled(std::string(encoder) + std::string(suffix)),
                  compiled(std::string(decoder) + std::string(suffix)), vocabularyFile});
}

const NameSet &CohereTranscribe::requiredModels() {
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}

// Differs from `requiredModels` only in the decoder file.
const NameSet &CohereTranscribe::requiredModelsLegacy() {
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}

// Holds the plain and the int8 files of both encoder and decoder, so one set serves either choice.
const NameSet &ParaformerZh::requiredModels() {
    static const NameSet set =
        names({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}

const NameSet &SenseVoice::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile});
    return set;
}

// Comparing an empty optional with a text is false, so no precision and an unknown one both end at
// the default set.
NameSet SenseVoice::requiredModels(std::optional<std::string_view> precision) {
    if (precision == "int8")
        return names({preprocessorFile, encoderInt8File});
    if (precision == "fp32")
        return names({preprocessorFile, encoderFp32File});
    return requiredModels();
}

// ---- Diarization

const NameSet &Diarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, embeddingFile});
    return set;
}

const NameSet &OfflineDiarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}

std::string_view Sortformer::rawValue(ModelPrecision precision) noexcept {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

// Searches through `rawValue`, so parsing and printing cannot disagree. The match is exact,
// including case.
std::optional<Sortformer::ModelPrecision> Sortformer::modelPrecision(std::string_view text) noexcept {
    for (const auto precision : {ModelPrecision::fp16, ModelPrecision::palettized})
        if (rawValue(precision) == text)
            return precision;
    return std::nullopt;
}

std::string_view Sortformer::subdirectory(ModelPrecision precision) noexcept {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

std::string_view Sortformer::name(Variant variant) noexcept {
    switch (variant) {
    case Variant::fastV2:
        return "Sortformer_v2";
    case Variant::fastV2_1:
        return "Sortformer_v2.1";
    case Variant::balancedV2:
        return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1:
        return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2:
        return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1:
        return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1:
        return "SortformerEfficient_v2.1";
    }
    // Each enumerator has returned by now; this gives a defined result for a value outside the
    // enum, the same name as `fastV2_1`.
    return "Sortformer_v2.1";
}

// Example: `fastV2_1` in fp16 gives "v3/fp16/Sortformer_v2.1.mlmodelc". The suffix is appended,
// not swapped for an extension, so the ".1" of the version survives.
std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + compiled(name(variant));
}

// One file for each entry of `allVariants`, all in the default precision of `fileName`.
const NameSet &Sortformer::requiredModels() {
    static const NameSet set = [] {
        NameSet built;
        for (const auto variant : allVariants)
            built.insert(fileName(variant));
        return built;
    }();
    return set;
}

std::string Sortformer::bundle(Variant variant, ModelPrecision precision) {
    return fileName(variant, precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + compiled(offlineModelName);
}

// The cast is valid only while the enumerators are numbered 1, 2, 3 and so on without a gap, up to
// the size of `allStepSizes`. Zero, negative and larger numbers give nothing.
std::optional<LSEEND::StepSize> LSEEND::stepSize(int rawValue) noexcept {
    if (rawValue < 1 || rawValue > static_cast<int>(allStepSizes.size()))
        return std::nullopt;
    return static_cast<StepSize>(rawValue);
}

// The enum value counts tenths of a second, so 1 becomes "100ms".
std::string LSEEND::description(StepSize step) {
    return std::to_string(static_cast<int>(step) * 100) + "ms";
}

// These texts are the stems of the model file names, not just labels; changing one changes the
// paths that `name` and `fileName` build.
std::string_view LSEEND::description(Variant variant) noexcept {
    switch (variant) {
    case Variant::ami:
        return "ls_eend_ami";
    case Variant::callhome:
        return "ls_eend_ch";
    case Variant::dihard2:
        return "ls_eend_dih2";
    case Variant::dihard3:
        return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

Repo LSEEND::repo(Variant variant) noexcept {
    switch (variant) {
    case Variant::ami:
        return Repo::lseendAmi;
    case Variant::callhome:
        return Repo::lseendCallHome;
    case Variant::dihard2:
        return Repo::lseendDihard2;
    case Variant::dihard3:
        return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string LSEEND::name(Variant variant, StepSize step) {
    return std::string(description(variant)) + "_" + description(step);
}

// The step appears twice, as folder and at the end of the name:
// "100ms/ls_eend_ami_100ms.mlmodelc".
std::string LSEEND::fileName(Variant variant, StepSize step) {
    return description(step) + "/" + compiled(name(variant, step));
}

std::vector<std::string> LSEEND::defaultBundle() {
    return bundle(defaultVariant, defaultStep);
}

// Covers each pairing of a variant with a step size, so its size is the product of the two lists.
const NameSet &LSEEND::requiredModels() {
    static const NameSet set = [] {
        NameSet built;
        for (const auto variant : allVariants)
            for (const auto step : allStepSizes)
                built.insert(fileName(variant, step));
        return built;
    }();
    return set;
}

// A bundle is a single file here, returned as a vector with one entry.
std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step) {
    return {fileName(variant, step)};
}

const NameSet &Nemotron3::requiredAssets() {
    static const NameSet set = names({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}

// ---- Voice activity, speaker embedding, enhancement, decision

const NameSet &VAD::requiredModels() {
    static const NameSet set = names({sileroVadFile});
    return set;
}

const NameSet &FsmnVad::requiredModels() {
    static const NameSet set = names({preprocessorFile, scorerFile});
    return set;
}

const NameSet &CampPlus::requiredModels() {
    static const NameSet set = names({preprocessorFile, modelFile});
    return set;
}

// Example: v13 with `realtime16ms` gives "localvqe-v1.3-4.8M-16ms.mlmodelc".
std::string LocalVQE::modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    const std::string_view stem = variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
    return compiled(std::string(stem) + "-" + std::string(rawValue(chunk)));
}

// The text by which a caller asks for one model, such as "v1.3-16ms"; `requiredModels` compares
// its variant with these keys.
std::string LocalVQE::variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk));
}

namespace {

// The one place that lists the four models. `allModels` and `requiredModels` both go through it,
// so a new variant or chunk has to be added here to be found by either.
template <typename Visit> void forEachLocalVqeModel(Visit visit) {
    for (const auto variant : {LocalVqeVariant::v13, LocalVqeVariant::v12})
        for (const auto chunk : {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms})
            visit(variant, chunk);
}

} // namespace

const NameSet &LocalVQE::allModels() {
    static const NameSet set = [] {
        NameSet built;
        forEachLocalVqeModel(
            [&](LocalVqeVariant variant, LocalVqeChunk chunk) { built.insert(modelFile(variant, chunk)); });
        return built;
    }();
    return set;
}

// The keys differ from each other, so at most one model is chosen: "v1.2-256ms" gives only
// "localvqe-v1.2-1.3M-256ms.mlmodelc". No variant, or an unknown one, matches none and brings all
// four.
NameSet LocalVQE::requiredModels(std::optional<std::string_view> variant) {
    NameSet chosen;
    forEachLocalVqeModel([&](LocalVqeVariant model, LocalVqeChunk chunk) {
        if (variant == variantKey(model, chunk))
            chosen.insert(modelFile(model, chunk));
    });
    return chosen.empty() ? allModels() : chosen;
}

const NameSet &Quorvel::requiredModels() {
    static const NameSet set = names({modelFile});
    return set;
}

// ---- Synthesis and grapheme-to-phoneme

const NameSet &KokoroAne::requiredCoreMLModels() {
    static const NameSet set = names({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}

const NameSet &KokoroAne::requiredModels() {
    static const NameSet set = unite(names({vocab, defaultVoiceFile}), requiredCoreMLModels());
    return set;
}

// The Chinese set also needs `g2pwModelZh`, which the other two do not have.
const NameSet &KokoroAne::requiredModelsZh() {
    static const NameSet set = unite(names({vocab, defaultVoiceFileZh, g2pwModelZh}), requiredCoreMLModels());
    return set;
}

const NameSet &KokoroAne::requiredModelsJa() {
    static const NameSet set = unite(names({vocab, defaultVoiceFileJa}), requiredCoreMLModels());
    return set;
}

const NameSet &G2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, vocabularyFile});
    return set;
}

const NameSet &MultilingualG2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile});
    return set;
}

std::string_view PocketTTS::flowlmStepFile(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? "flowlm_step.mlmodelc" : flowlmStepV2File;
}

// The default is fp16 placed on the GPU.
const NameSet &PocketTTS::requiredModels() {
    static const NameSet set = requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    return set;
}

// The precision matters for the GPU placement only, where it selects the step model; the other two
// ignore it. With `aneState`, `pocketStateFile` stands in place of the prefill, step and flow
// decoder files. The decoder `mimiDecoderFile` and the constants folder belong to all three.
NameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return names(
            {condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::ane:
        return names({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState:
        return names({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}

const NameSet &StyleTTS2::requiredModels() {
    static const NameSet set =
        names({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
               fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}

// The base set plus two files for each of the three token sizes.
const NameSet &StyleTTS2::allModels() {
    static const NameSet set =
        unite(unite(unite(requiredModels(), bucketModels(64)), bucketModels(128)), bucketModels(256));
    return set;
}

// Only 64, 128 and 256 exist; any other size gives an empty set. The size goes before the suffix,
// so 64 makes names that end in "_t64.mlmodelc".
NameSet StyleTTS2::bucketModels(int tokens) {
    if (tokens != 64 && tokens != 128 && tokens != 256)
        return {};
    const auto bucket = "_t" + std::to_string(tokens);
    return {compiled(std::string(bert) + bucket), compiled(std::string(fusedDiffusionSampler) + bucket)};
}

const NameSet &Supertonic3::requiredModels() {
    static const NameSet set = names({textEncoderFile, durationPredictorFile, vectorEstimatorFile(), vocoderFile});
    return set;
}

// The models that stay the same whichever vector estimator is used; `requiredFiles` adds the
// estimator the variant asks for.
const NameSet &Supertonic3::sharedModelFiles() {
    static const NameSet set = names({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}

const NameSet &Supertonic3::companionFiles() {
    static const NameSet set = names({configFile, unicodeIndexerFile});
    return set;
}

const NameSet &Supertonic3::requiredFiles() {
    static const NameSet set = unite(requiredModels(), companionFiles());
    return set;
}

// The bucket comes before the precision: bucket 128 with "int8" appends "_L128_int8" to the base
// name.
std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    std::string result(vectorEstimator);
    if (bucket)
        result += "_L" + std::to_string(*bucket);
    if (precisionSuffix)
        result += "_" + std::string(*precisionSuffix);
    return result;
}

// Only the plain estimator lies at the top of the model folder; one with a precision or a bucket
// is looked for in `variantsSubdir`.
std::string Supertonic3::vectorEstimatorFile(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    const auto file = compiled(vectorEstimatorName(precisionSuffix, bucket));
    if (!precisionSuffix && !bucket)
        return file;
    return std::string(variantsSubdir) + "/" + file;
}

// "dyn-int8" adds one estimator with the suffix "int8", while "ane-int8" adds one for each entry
// of `aneBuckets`. Any other text, or none, adds the plain estimator, which gives the same set as
// `requiredFiles()`. The text after the prefix goes into the path unchecked, so it is the check in
// `getRequiredModelNames` that stops something like "dyn-a/../b".
NameSet Supertonic3::requiredFiles(std::optional<std::string_view> veVariant) {
    constexpr std::string_view dynamicPrefix = "dyn-";
    constexpr std::string_view bucketedPrefix = "ane-";
    auto required = unite(sharedModelFiles(), companionFiles());
    if (veVariant && veVariant->starts_with(dynamicPrefix)) {
        required.insert(vectorEstimatorFile(veVariant->substr(dynamicPrefix.size()), std::nullopt));
    } else if (veVariant && veVariant->starts_with(bucketedPrefix)) {
        for (const int bucket : aneBuckets)
            required.insert(vectorEstimatorFile(veVariant->substr(bucketedPrefix.size()), bucket));
    } else {
        required.insert(vectorEstimatorFile());
    }
    return required;
}

// Reads the environment on each call, so the answer is not fixed at startup. Blanks around the
// value and its case do not matter, and a value other than the two known variants counts as unset.
std::optional<std::string> LuxTts::variantOverride() {
    const char *value = std::getenv("SONVALE_LUXTTS_VARIANT");
    if (value == nullptr)
        return std::nullopt;
    auto variant = trimmedLowercase(value);
    if (variant == gpuVariant || variant == aneVariant)
        return variant;
    return std::nullopt;
}

std::string LuxTts::defaultVariant() {
    return variantOverride().value_or(std::string(gpuVariant));
}

namespace {

// The variant folder's name, or the default one when the given text would leave the model folder.
std::string luxTtsVariantFolder(std::optional<std::string_view> variant) {
    // Without a variant the environment may still decide, through `defaultVariant`.
    if (!variant)
        return LuxTts::defaultVariant();
    if (!isContainedRelativePath(*variant)) {
        warnAboutEscapingVariant(*variant);
        return LuxTts::defaultVariant();
    }
    // A contained name is used as it is, even when it is neither of the two known variants.
    return std::string(*variant);
}

} // namespace

std::string LuxTts::textEncoderFile(std::string_view variant) {
    return luxTtsVariantFolder(variant) + "/TextEncoder.mlmodelc";
}

std::string LuxTts::fmDecoderFile(std::string_view variant) {
    return luxTtsVariantFolder(variant) + "/FmDecoder.mlmodelc";
}

NameSet LuxTts::requiredFiles(std::optional<std::string_view> variant) {
    // Resolved once, before the two file functions resolve it again: they leave a valid folder as
    // it is, so both files land in the same folder and a refused variant is reported once instead
    // of twice.
    const auto folder = luxTtsVariantFolder(variant);
    // Only the text encoder and the decoder lie in the variant's folder; the two vocoders, the
    // tokens and the configuration are shared by all variants.
    return {textEncoderFile(folder),     fmDecoderFile(folder),   std::string(vocoder282File),
            std::string(vocoder555File), std::string(tokensFile), std::string(configFile)};
}

const NameSet &NeuTts::requiredModels() {
    static const NameSet set = names({prefillFile, decodeFile, codecFile});
    return set;
}

const NameSet &Chatterbox::requiredModels() {
    static const NameSet set = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

const NameSet &ChatterboxNano::requiredModels() {
    static const NameSet set = requiredModels(ChatterboxNanoOutputCapacity::standard);
    return set;
}

// The capacity changes the flow and vocoder files; prefill and decode are the same for both.
NameSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::extended)
        return names({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    return names({prefillFile, decodeFile, flowFile, vocoderFile});
}

// Makes a name for any frame count without checking that such a model exists; `requiredModels`
// holds the counts in use. 256 gives "synthesizer_f256.mlmodelc".
std::string Corvane::synthesizerFile(int frames) {
    return compiled("synthesizer_f" + std::to_string(frames));
}

// The encoder and one synthesizer for each of the eight frame counts. A new count has to be added
// to this list to become part of the set.
const NameSet &Corvane::requiredModels() {
    static const NameSet set = [] {
        NameSet built{std::string(encoderFile)};
        for (const int frames : {256, 384, 512, 640, 768, 896, 1024, 2048})
            built.insert(synthesizerFile(frames));
        return built;
    }();
    return set;
}

// The int8 and fp32 repositories share these names, so the precision shows in the repository, not
// in the file names.
const NameSet &Varnel::requiredModels() {
    static const NameSet set = names({textFile, acousticFile, vocabFile});
    return set;
}

} // namespace sonvale::ModelNames
