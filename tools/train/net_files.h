// Conversion of trained weights into the run-time network records, which the library's codec
// writes as the programs' network files (model/network_files.h).
#ifndef HARMEX_TOOLS_TRAIN_NET_FILES_H
#define HARMEX_TOOLS_TRAIN_NET_FILES_H

#include "mlp.h"
#include "model/networks.h"

singleUnitNet toSingleUnitNet(const mlpWeights& w);
multiUnitNet toMultiUnitNet(const mlpWeights& w);
twoCandidateNet toTwoCandidateNet(const mlpWeights& w);

#endif
