/*
 * Names the model, vocabulary and side files that the speech engines load from disk, and builds
 * the sets of names that must be present first. A caller goes from a Repo and an optional variant
 * text to a set, checks a folder against it, then opens single files by the constants of one
 * namespace. The constants are views of string literals, so they stay valid for the whole run;
 * names built from parts come back as owned strings. A plain name such as "vocab.json" occurs in
 * several namespaces, so it identifies a file only together with its repository's folder.
 */
#pragma once

#include "Sonvale/CanaryPrecision.hpp"
#include "Sonvale/ChatterboxNanoOutputCapacity.hpp"
#include "Sonvale/LocalVqeChunk.hpp"
#include "Sonvale/LocalVqeVariant.hpp"
#include "Sonvale/ParakeetEncoderPrecision.hpp"
#include "Sonvale/PocketTtsModelPlacement.hpp"
#include "Sonvale/PocketTtsPrecision.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/UnifiedEncoderPrecision.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// The package's one table of file names inside the model repositories. Every name is relative to the
// case's model folder (the repository root, or its sub-path); a name with "/" reaches into a sub-folder.
// A ".mlmodelc" or ".mlpackage" name is a folder on disk. Names compare exactly, letter case included.
namespace ModelNames {

using NameSet = std::set<std::string>;

// The names a local folder must hold before the engine of `repo` can load, for an optional variant
// text (a precision, a variant key, a bucket name or a file stem). Each call returns a new set.
NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant = std::nullopt);

// True for a name that stays inside the folder it is joined to: relative, non-empty pieces, no "." or
// ".." piece, no backslash and no control character. Variant texts that become names must pass it.
bool isContainedRelativePath(std::string_view name);

namespace ASR {
// Stems without an extension, for labels and lookups. They are no folder names: "Encoder" has to
// become "Encoder.mlmodelc", which is what encoderFile holds, before it can match an entry on
// disk.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
// The version and precision marks follow no common pattern: "_v2" has an underscore, while "Int4"
// here and "v3" in jointV3File have none. Use the constants instead of joining a stem and a mark.
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
// NameSet orders by plain std::string, so a lookup with one of these string_view constants needs
// an explicit conversion, as in find(std::string(encoderFile)). The set is const; copy it before
// adding a name. It iterates in byte order, capitals before small letters, which says nothing
// about load order.
const NameSet &requiredModels();
// Models whose encoder is fused into the preprocessor.
const NameSet &requiredModelsFused();
// Returned by value because the names depend on the precision. Keep the result in a variable while
// iterators or references into it are in use, since the temporary dies at the end of the full
// expression.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// The vocabulary name depends on the repository, so pass the Repo that was loaded instead of
// assuming vocabularyFile. The result is a view that owns nothing; convert it to std::string to
// join it to a path.
std::string_view vocabulary(Repo repo);
} // namespace ASR

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
// The stems here carry "v2" and the joint is spelled "Jointerv2", unlike "Decoder" and
// "JointDecision" in ASR. Preprocessor and encoder names are the same as in ASR, so the two
// repositories cannot share one folder without overwriting each other.
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet &requiredModels();
} // namespace TDTJa

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
// The "Path" constants are relative names like the "File" constants elsewhere. They still have to
// be joined to the model folder.
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
const NameSet &requiredModels();
} // namespace CTC

namespace ParakeetEOU {
// Small letters with underscores, where ASR has "Decoder" and "JointDecision". A case-insensitive
// volume, the usual macOS setup, treats "decoder.mlmodelc" and "Decoder.mlmodelc" as one entry,
// but a NameSet treats them as two.
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
const NameSet &requiredModels();
} // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// The int8 encoder lies one level down, in a plain folder named "encoder", next to the compiled
// model folder "encoder.mlmodelc". A listing of the top level alone does not show it, so a
// presence check has to join the whole relative name.
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// One name for decoder and joint together, distinct from decoderFile and jointFile. A check for
// the two separate names does not find this one, nor the other way round.
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
const NameSet &requiredModels();
} // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// The same four stems in package form. Core ML has to compile an ".mlpackage" before it can load
// it, while an ".mlmodelc" is already compiled, so the two forms are not interchangeable at the
// point of loading.
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
} // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
// The streaming names carry a context suffix, here "70_13_13", that the offline names lack. An
// int8 file ends in "_int8" and an fp16 file has no precision mark, so
// "parakeet_unified_encoder.mlmodelc" is the offline fp16 encoder.
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
// Returns an owned string because the suffix is free text, while offlineEncoderFile chooses
// between fixed names and can return a view. The suffix becomes part of a file name, so it falls
// under the isContainedRelativePath rule.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision);
// The decoder side always; the offline encoder too when the variant begins with "offline".
NameSet requiredModels(std::optional<std::string_view> variant);
} // namespace ParakeetUnified

namespace Canary {
// Encoder and decoder exist here as stems, one for each precision, with no matching file
// constants. Their folder names need the extension added: encoderInt4 gives
// "EncoderInt4.mlmodelc".
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The precision has no default, so a caller has to state it. The set returned is the caller's own
// copy and may be changed freely.
NameSet requiredModels(CanaryPrecision precision);
} // namespace Canary

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
// This stem begins with the whole of decoderCacheExternal. Compare complete names: a prefix test
// for "cohere_decoder_cache_external" accepts both decoders.
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
const NameSet &requiredModels();
// Kept apart from requiredModels() so that a folder can be tested against either set. Test against
// one whole set at a time; names picked from both do not show that either set is complete.
const NameSet &requiredModelsLegacy();
} // namespace CohereTranscribe

namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
// The int8 stems add "_int8" to the plain ones, with an underscore that the Canary stems do not
// have. Preprocessor and CIF alphas have one name each, whatever the precision of encoder and
// decoder.
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet &requiredModels();
} // namespace ParaformerZh

namespace SenseVoice {
// The preprocessor has a single name, while the encoder has three, told apart by their ending. The
// plain "SenseVoiceSmall" is a prefix of the other two, so match the complete name.
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// This form takes no argument; requiredModels(std::nullopt) calls the overload below. There the
// text must match exactly: "int8" selects "SenseVoiceSmall_int8.mlmodelc", but "INT8" falls back
// to "SenseVoiceSmall.mlmodelc" without an error.
const NameSet &requiredModels();
// The encoder of exactly "int8" or "fp32"; the default encoder for any other text and for none.
NameSet requiredModels(std::optional<std::string_view> precision);
} // namespace SenseVoice

namespace Diarizer {
// These stems differ from those in OfflineDiarizer, "pyannote_segmentation" against
// "Segmentation", so files of one diarizer do not satisfy a check for the other.
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet &requiredModels();
} // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
// The "Path" constants are second names for the "File" constants and are initialised from them. A
// change to the file name therefore reaches both, and each "File" constant must stay declared
// before its "Path".
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
const NameSet &requiredModels();
} // namespace OfflineDiarizer

namespace Sortformer {
// The precision selects a folder and not a file name: the same model file name occurs under
// "v3/fp16" and "v3/palettized". A path without its sub-folder does not tell which precision it
// is.
enum class ModelPrecision { fp16, palettized };
// "fp16", "palettized".
std::string_view rawValue(ModelPrecision precision) noexcept;
// The reverse of rawValue(ModelPrecision). Text that is neither raw value gives an empty optional,
// so test the result before using it.
std::optional<ModelPrecision> modelPrecision(std::string_view rawValue) noexcept;
// "v3/fp16", "v3/palettized".
std::string_view subdirectory(ModelPrecision precision) noexcept;

// Three families come in a V2 and a V2_1 form; efficient has V2_1 alone. Code that derives one
// form from the other has to allow for that gap.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
// Keep this list in step with the enum by hand. A new enumerator left out here still compiles and
// is skipped by loops over the array. Raising the size without adding an entry is no better: the
// extra element is zero, which is fastV2 a second time.
inline constexpr std::array<Variant, 7> allVariants{
    Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,   Variant::balancedV2_1,
    Variant::highContextV2, Variant::highContextV2_1, Variant::efficientV2_1};
// The model's stem, for example "Sortformer_v2.1".
std::string_view name(Variant variant) noexcept;
// subdirectory(precision) + "/" + name + ".mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// defaultConfiguration(variant), isCompatible(variant, config) and bundle(config) live with SortformerConfig.

inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
// The folder of the fp16 precision, as a literal. For a palettized model use
// subdirectory(precision), which gives "v3/palettized".
inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
// defaultBundle below is a separate literal and does not follow this constant. Changing the
// default variant means changing both, or the default name and the default variant will point to
// different models.
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// The stem itself contains a dot. Append ".mlmodelc" to a stem and do not replace an extension:
// std::filesystem's replace_extension would take ".1" for the extension and turn "Sortformer_v2.1"
// into "Sortformer_v2.mlmodelc".
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
const NameSet &requiredModels();
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// Takes no variant, as there is one offline model name, and has no default precision, unlike
// bundle(). The caller has to choose the precision.
std::string offlineBundle(ModelPrecision precision);
} // namespace Sortformer

namespace LSEEND {
// The enumerator names are not the names on disk: callhome appears there as "ch", dihard2 as
// "dih2" and dihard3 as "dih3". Go through description(variant) to build a name.
enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> allVariants{Variant::ami, Variant::callhome, Variant::dihard2,
                                                    Variant::dihard3};
// Raw values 1 to 5 in case order.
enum class StepSize { step100ms = 1, step200ms, step300ms, step400ms, step500ms };
// Four variants at five steps make 20 combinations. Extend this array along with the enum. If the
// size grows without a new entry, the last element becomes 0, which is no StepSize at all because
// the raw values start at 1.
inline constexpr std::array<StepSize, 5> allStepSizes{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                      StepSize::step400ms, StepSize::step500ms};
// Takes the raw value and not milliseconds: 3 stands for step300ms, while 300 matches no
// enumerator. The optional is there for such numbers, so test it before use.
std::optional<StepSize> stepSize(int rawValue) noexcept;
// "100ms" ... "500ms".
std::string description(StepSize step);

// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3".
std::string_view description(Variant variant) noexcept;
// Forwards to the Variant overload of description(), so both give the same text, for example
// "ls_eend_ch" for callhome. The overloads that take a StepSize return an owned std::string
// instead; storing their result in a string_view would leave it dangling.
inline std::string_view name(Variant variant) noexcept {
    return description(variant);
}
// Depends on the variant alone, so the five step sizes of a variant share one repository and
// differ by file name.
Repo repo(Variant variant) noexcept;
// For example "ls_eend_ch_300ms".
std::string name(Variant variant, StepSize step);
// For example "300ms/ls_eend_ch_300ms.mlmodelc".
std::string fileName(Variant variant, StepSize step);

// Together with defaultStep this stands for "100ms/ls_eend_dih3_100ms.mlmodelc" in the scheme of
// fileName().
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
std::vector<std::string> defaultBundle();
// Every variant at every step size.
const NameSet &requiredModels();
// Gives a list of names, where Sortformer's bundle() gives a single string. Handle the whole list
// instead of taking the first entry as the model.
std::vector<std::string> bundle(Variant variant, StepSize step);
} // namespace LSEEND

namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
// The leading dot makes this a hidden file on Unix-like systems. Ordinary listings and "*"
// patterns skip it, so a copy or clean-up of the folder has to name it explicitly.
inline constexpr std::string_view weightsVersionFile = ".sonvale-nemotron3-weights";
const NameSet &requiredAssets();
} // namespace Nemotron3

namespace VAD {
// The stem ends in a dotted version, so ".mlmodelc" must be appended, as sileroVadFile shows.
// Replacing the extension would cut off the final ".1" and miss the folder.
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet &requiredModels();
} // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
// The scorer's stem is also the beginning of the preprocessor's. A prefix search for "FsmnVad"
// finds both, so compare whole names.
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
const NameSet &requiredModels();
} // namespace FsmnVad

namespace CampPlus {
// The names on disk are spelled "CamPlus", without the "p" that the namespace has after "Cam". A
// name typed after the namespace would not match.
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
const NameSet &requiredModels();
} // namespace CampPlus

namespace LocalVQE {
// For example "localvqe-v1.2-1.3M-256ms.mlmodelc".
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// For example "v1.2-256ms".
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
// Also the fallback of requiredModels(variant) below: "v1.2-256ms" selects one model, but a
// misspelt key yields this whole set and no error. The key leaves out the "1.3M" part of the file
// name, so build names with modelFile() and not from the key.
const NameSet &allModels();
// The one model of a variant key, or all of them for any other text and for none.
NameSet requiredModels(std::optional<std::string_view> variant);
} // namespace LocalVQE

namespace Quorvel {
inline constexpr std::string_view model = "quorvel_fp16_options32";
inline constexpr std::string_view modelFile = "quorvel_fp16_options32.mlmodelc";
const NameSet &requiredModels();
} // namespace Quorvel

namespace KokoroAne {
// Unlike the short constants of ASR, these already include ".mlmodelc". Appending the extension
// again would give a name that does not exist.
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
// Prosody, noise and tail carry "_v2" and the other models do not. Update each name separately
// when a model changes, because the suffix does not apply to the whole chain.
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
// The Chinese and Japanese voices lie in the "voices" sub-folder, while defaultVoiceFile lies at
// the top. Fetching these files has to create the sub-folder first.
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
const NameSet &requiredCoreMLModels();
const NameSet &requiredModels();
const NameSet &requiredModelsZh();
const NameSet &requiredModelsJa();
} // namespace KokoroAne

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
// The stem of a JSON file and not of a model: its extension is ".json", so a loop that adds
// ".mlmodelc" to the stems must leave it out.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const NameSet &requiredModels();
} // namespace G2P

namespace MultilingualG2P {
// These stems end in the G2P stems "G2PEncoder" and "G2PDecoder", so a search for part of a name
// can confuse the two. No vocabulary is named here, unlike in G2P.
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet &requiredModels();
} // namespace MultilingualG2P

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
// The constant without a version means "mimi_encoderv2"; version 3 has its own constant. Switching
// encoders means changing which constant is used, along with its matching file constant.
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
// The fp16 step model has no file constant of its own, since flowlmStepFile() supplies it. Call
// that function with the precision in use, so that the name and the required set agree.
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
// A folder of constant tensors.
inline constexpr std::string_view constantsBinDir = "constants_bin";
// This name and the next come without "constants_bin/" in front. A caller that keeps them in a
// sub-folder has to add it.
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
// Functions inside the multi-function state model.
namespace StateFunction {
// These are function names inside one Core ML model, not entries on disk. They must match the
// names stored in the model exactly and do not belong in a NameSet.
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
} // namespace StateFunction
// "flowlm_step.mlmodelc" at fp16, "flowlm_stepv2.mlmodelc" at int8.
std::string_view flowlmStepFile(PocketTtsPrecision precision = PocketTtsPrecision::fp16);
// The models of the GPU placement at fp16.
const NameSet &requiredModels();
// The precision has no default on purpose of overloading: with one, a call to requiredModels()
// would be ambiguous. The placement may be left out, so requiredModels(PocketTtsPrecision::int8)
// means int8 on the GPU.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
} // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
// This stem has no "_fp16", unlike the other seven here. Adding the suffix by rule would produce a
// wrong name.
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// A bucket name adds "_t" and the token count after the precision. Bert and the diffusion sampler
// have such forms, so bucketModels(128) stands for "bert_fp16_t128.mlmodelc" and
// "fused_diffusion_sampler_fp16_t128.mlmodelc". The count must be a bucket size: 100 gives an
// empty set, so round it up to 128 first.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
const NameSet &requiredModels();
// The base models and every length bucket.
const NameSet &allModels();
// The two models of the bucket of T tokens (64, 128 or 256); empty for any other T.
NameSet bucketModels(int tokens);
} // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
// There is no file constant for this stem, because its file name depends on suffix and bucket. Use
// vectorEstimatorFile() for it.
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
// Holds the estimators that have a suffix or a bucket. With bucket 256 alone the file is
// "VectorEstimatorVariants/VectorEstimator_L256.mlmodelc", while the default estimator lies
// directly in the model folder.
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// In ascending order, so a search from the front for the first bucket that is large enough finds
// the smallest: a length of 200 gives 256. A length above 512 finds none, and the caller has to
// handle that.
inline constexpr std::array<int, 3> aneBuckets{128, 256, 512};
const NameSet &requiredModels();
const NameSet &sharedModelFiles();
const NameSet &companionFiles();
// The overload below that takes a variant serves the other estimators. Use the same variant for
// the required files and for the estimator that is loaded, or the check covers a different model.
const NameSet &requiredFiles();
// "VectorEstimator", then "_L" and the bucket, then "_" and the suffix, each when given.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
// The name's model file, inside the variants folder unless both suffix and bucket are absent; without
// arguments the default "VectorEstimator.mlmodelc".
std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
// The shared models and companions with the vector estimator of a "dyn-<x>" or "ane-<x>" variant,
// or the default estimator.
NameSet requiredFiles(std::optional<std::string_view> veVariant);
} // namespace Supertonic3

namespace LuxTts {
// The variant text also names a folder in the repository. It is part of a path as it stands, so
// the exact small letters matter.
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// "gpu" or "ane" from SONVALE_LUXTTS_VARIANT (trimmed, any letter case), read at every call.
std::optional<std::string> variantOverride();
// Take this value once and hand it to textEncoderFile, fmDecoderFile and requiredFiles. Calling
// requiredFiles without a variant asks for the default again, and a change in between could mix
// files of two variants.
std::string defaultVariant();
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// The files of the given variant folder, or of defaultVariant() when none is given.
NameSet requiredFiles(std::optional<std::string_view> variant);
} // namespace LuxTts

namespace NeuTts {
// Prefill and decode carry the same "M2048". Treat them as a pair: when one name changes, check
// the other as well.
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
const NameSet &requiredModels();
} // namespace NeuTts

namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
// ChatterboxNano uses the same relative names for its tables, default voice and plain vocoder. The
// two repositories need separate folders, or one download overwrites the other and a presence
// check passes with the wrong file.
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const NameSet &requiredModels();
// Side files fetched besides the required models, in this order.
inline constexpr std::array<std::string_view, 3> auxFiles{tablesFile, defaultVoiceFile, tokenizerFile};
} // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
// Both figures double from the plain names to the extended ones: N500 becomes N1000 in the flow,
// and T1000 becomes T2000 in the vocoder.
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
const NameSet &requiredModels();
// The capacity has no default, because that would make requiredModels() ambiguous. Pass the
// capacity the engine will run with, so that the check covers the models it loads.
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
// An array keeps the order written here, which a NameSet would not. The names include sub-folders,
// so "tables" and "tokenizer" must exist before the files are written.
inline constexpr std::array<std::string_view, 5> auxFiles{tablesFile, defaultVoiceFile, vocabFile, mergesFile,
                                                          addedTokensFile};
} // namespace ChatterboxNano

namespace Corvane {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// "synthesizer_f<frames>.mlmodelc".
std::string synthesizerFile(int frames);
// Takes no frame count. A caller that wants a given size, such as synthesizerFile(200) for
// "synthesizer_f200.mlmodelc", has to look up that very name; a complete set does not prove that
// the size exists.
const NameSet &requiredModels();
} // namespace Corvane

namespace Varnel {
inline constexpr std::string_view textFile = "VarnelText.mlmodelc";
inline constexpr std::string_view acousticFile = "VarnelAcoustic.mlmodelc";
// Shares its name with the vocabularies of several other engines, whose contents differ. Read it
// from this model's own folder.
inline constexpr std::string_view vocabFile = "vocab.json";
const NameSet &requiredModels();
} // namespace Varnel

} // namespace ModelNames
} // namespace sonvale
