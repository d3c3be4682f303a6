#pragma once

// Small enumerations of the root view's state: which view fills the central pane, which pane has
// the keyboard focus, the scope of the search view and the episode filter of a show page.

#include <cstdint>

namespace desktop {

// The central pane's view. The numbers are the order of the view switcher and keys 1 to 5.
enum class View : std::uint8_t { Continue = 0, Queue = 1, Saved = 2, Sources = 3, Browse = 4 };

// The pane that has the keyboard focus; a click into a pane sets it.
enum class PaneFocus : std::uint8_t { Sidebar = 0, List = 1, Detail = 2 };

// What the search view lists: everything, the library's episodes only, or the directory only.
enum class SearchScope : std::uint8_t { All = 0, Library = 1, Directory = 2 };

// The show page's filter: current and unplayed (or started) episodes, or every episode.
enum class EpisodeFilter : std::uint8_t { Current = 0, All = 1 };

// The tab of the episode detail pane.
enum class DetailTab : std::uint8_t { Notes = 0, Chapters = 1, Transcript = 2 };

} // namespace desktop
