// UPnP names the rest of the interface compares against: item and container classes, device types.
export const musicTrackClass = 'object.item.audioItem.musicTrack';
export const musicAlbumClass = 'object.container.album.musicAlbum';
/** OpenHome source devices are the network renderers the player drives. */
export const openHomeSourceType = 'urn:av-openhome-org:device:Source:1';
/** Media servers become DLNA libraries. */
export const mediaServerType = 'urn:schemas-upnp-org:device:MediaServer:1';

export const SOAP_ENVELOPE_NS = 'http://schemas.xmlsoap.org/soap/envelope/';
export const SOAP_ENCODING_NS = 'http://schemas.xmlsoap.org/soap/encoding/';
export const DIDL_LITE_NS = 'urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/';
export const DUBLIN_CORE_NS = 'http://purl.org/dc/elements/1.1/';
export const UPNP_METADATA_NS = 'urn:schemas-upnp-org:metadata-1-0/upnp/';
/** Our own namespace for the play information written into track metadata. */
export const VENDOR_NS = 'urn:velmar-org:metadata-1-0/play-info/';
