#pragma once
// The "metrics" member of the manifest: seventy-seven entries in a fixed order, each a value
// with its unit or a status with a reason, decided from the stage slots and record flags.

#include <cstdint>
#include <ostream>
#include <string>

#include "report/manifest_rules.h"
#include "report/manifest_sources.h"

namespace veltis {

// The entry forms. Names are fixed ASCII literals and written without escaping.
// {"status":"computed","value":v,"unit":u}; throws for a value that is not finite.
void writeValueMetric(std::ostream& out, const char* name, double value, const char* unit);
// {"status":"computed","value":n,"unit":"count"}
void writeCountMetric(std::ostream& out, const char* name, std::uint64_t count);
// {"status":"computed","value":null}
void writeNullMetric(std::ostream& out, const char* name);
// {"status":s,"reason":r}, the reason through quoteJson.
void writeReasonMetric(std::ostream& out, const char* name, const char* status,
                       const std::string& reason);
// The name, a colon and "{" of an entry whose members the caller writes itself: for a raw value,
// "status":"computed","value": and the value (true, false or a whole document), then "}".
void writeMetricKey(std::ostream& out, const char* name);

// The groups in manifest order; each writes its entries separated by "," with no leading or
// trailing comma.
void writeTopologyMetrics(std::ostream& out, const ManifestSources& sources,
                          const ManifestDerived& derived);
void writeBodyCountMetric(std::ostream& out, const ManifestSources& sources);
void writeThicknessMetrics(std::ostream& out, const ManifestSources& sources,
                           const ManifestDerived& derived);
void writeFaceAreaMetrics(std::ostream& out, const ManifestSources& sources,
                          const ManifestDerived& derived);
// A count and a length of one manufacturing part; `partComputed` is false when the part's state
// in the manufacturing record says it was not measured, which is then no zero but a failure.
void writeCountLengthMetrics(std::ostream& out, const ManifestSources& sources,
                             const ManifestDerived& derived, bool partComputed,
                             const char* countName, std::uint32_t count, const char* lengthName,
                             double length);
void writeAxialMetrics(std::ostream& out, const ManifestSources& sources,
                       const ManifestDerived& derived);
// faceOrientationJson, obbTransform, holeCounts and numSegment.
void writeFixedMetrics(std::ostream& out, const ManifestSources& sources,
                       const ManifestDerived& derived);
void writeVolumeMetrics(std::ostream& out, const ManifestSources& sources,
                        const ManifestDerived& derived);

// The whole "metrics" object, braces included.
void writeMetrics(std::ostream& out, const ManifestSources& sources,
                  const ManifestDerived& derived);

// The faceOrientationJson document: one object without white space.
std::string faceOrientationDocument(const ManifestSources& sources);

}  // namespace veltis
