// The Direct3D 11 renderer across device creations: the initial device state, the forced
// re-application of every cached state, the passes over the graph handles around a rebuild and
// the forced re-application of the draw settings.
#pragma once

namespace Kovra {

// Every cached state sent again (forced), the standard constant buffers uploaded and bound to
// their stage slots; nothing without a device.
void Graphics_D3D11_StateCache_ReapplyAll();
// The default descriptions and values after a device creation, sent forced, then ReapplyAll;
// the batch starts empty and white. 0, -1 without a device.
int Graphics_D3D11_Device_SetInitialState();
// Before a rebuild: every graph's textures released (a running load waited for first), attached
// movies told their surface is lost, and nothing kept pointing at a released object; 0.
int Graphics_D3D11_Handles_ReleaseDeviceObjects();
// After a rebuild: every graph's textures made again, empty until the restore callback; 0.
int Graphics_D3D11_Device_RecreateHandleObjects();
// The draw settings sent again through their setters, forced; pending vertices are dropped.
// 0, -1 without a device.
int Graphics_D3D11_StateCache_ReapplyDrawSettings();

}  // namespace Kovra
