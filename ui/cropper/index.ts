// Image cropper for the avatar, the banner and the server icon.
//
//   <Cropper file={blob} kind="avatar" | "banner" onDone={(png) => ...} onCancel={...} onError={(text) => ...} />
// Render it inside the positioned container it should cover (the settings panel) while a
// file is pending; remove it on done or cancel. An undecodable file reports the
// "gorselAcilamadi" text through onError and then cancels; canvas or encoding failures report
// "gorselHatasi" and leave it open. Escape cancels it and goes no further;
// cropperOnScreen() tells a window-level Escape handler to leave the key to it.
// File choosers offer IMAGE_TYPES.
export { Cropper, CROPPER_MARK, cropperOnScreen, type CropperProps } from './Cropper';
export { KINDS, type CropKind } from './geometry';
export type { Raster, DecodedImage, OutputCanvas, DrawingContext } from './raster';

/** The file types the image choosers offer. */
export const IMAGE_TYPES = 'image/png,image/jpeg,image/gif';
