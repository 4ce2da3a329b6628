// The album taxonomy: genres and styles, the album classification, release year and MusicBrainz state.
export {
  MACRO_GENRES, GENRE_TABLE, BROAD_GENRE_WORDS, normalizeGenre, filterStyles, genreFromReleaseGroup,
  type MacroGenre, type NamedCount, type ReleaseGroupGenre
} from './genres';
export {
  classifyAlbum,
  type AlbumClassification, type AlbumFormat, type AlbumType, type AlbumStatus, type AlbumEdition, type AlbumMedia,
  type ClassifyAlbumInput, type ClassifiedTrack, type ClassifiedReleaseGroup, type ClassifiedRelease
} from './classify';
export { parseReleaseYear, CURRENT_YEAR, EARLIEST_YEAR } from './release-year';
export { musicBrainzStatusFromTags } from './musicbrainz-state';
