#pragma once

namespace sonvale {

// Settings of the chunked diarizer. Durations are in seconds; chunk duration and overlap are taken to
// the nearest whole second when a run cuts its chunks.
struct DiarizerConfig {
    // The speaker database matches at 1.2 × and refines at 0.8 × this cosine distance.
    float clusteringThreshold = 0.7F;
    // Shortest speech that may enrol a new speaker, and shortest segment kept.
    float minSpeechDuration = 1.0F;
    float minEmbeddingUpdateDuration = 2.0F;
    // Carried for callers; the chunked diarizer does not read it.
    float minSilenceGap = 0.5F;
    // Carried for callers; the chunked diarizer does not read it.
    int numClusters = -1;
    // Frames a local speaker must be active before it is embedded, assigned and given segments.
    float minActiveFramesCount = 10.0F;
    // Adds the speaker database and the stage timings to every result.
    bool debugMode = false;
    float chunkDuration = 10.0F;
    float chunkOverlap = 0.0F;

    static const DiarizerConfig &defaultConfig();
};

} // namespace sonvale
