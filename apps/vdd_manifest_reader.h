#pragma once
// Where the virtual display installer reads the driver's source: the
// release manifest, fetched and its signature checked by the update layer
// (which the displays layer cannot call itself).

namespace marlune {

// Makes the installer take the driver's entry from the signed release
// manifest; without it the installer keeps its built-in source.
void RegisterVddManifestReader();

}  // namespace marlune
