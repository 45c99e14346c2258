#pragma once
// The thicknessGapQualityJson document: where the thickness and gap figures come from, the
// thresholds and options they were computed with, how many faces were sampled and the quality
// evidence of both metrics, as one compact JSON text the manifest embeds unchanged.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "session/model/analysis_options.h"
#include "thickness/quality_evidence_records.h"

namespace veltis {

// The whole document. `faceCount`: faces of the analysed mesh; the sampled-face count is worked
// out from it and the options, as the measurement samples them.
std::string writeThicknessGapQualityJson(const MetricQualityEvidence& thicknessEvidence,
                                         const MetricQualityEvidence& gapEvidence,
                                         const ThicknessGapOptions& options,
                                         std::uint64_t faceCount);

// One evidence object; numbers that are not finite are written null.
std::ostream& writeMetricQualityEvidence(std::ostream& stream,
                                         const MetricQualityEvidence& evidence);

// "[a,b,c]", each number that is not finite as null.
std::ostream& writeJsonTriple(std::ostream& stream, const std::array<double, 3>& values);

}  // namespace veltis
