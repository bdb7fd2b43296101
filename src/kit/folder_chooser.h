// The folder chooser: a modal dialog over the active window with a tree of folders and an edit
// box for a typed folder name. The edit box has the focus when the chooser opens; choosing a
// folder in the tree puts its full path there. Enter (or the accept button) takes the typed
// name: an absolute path, or one relative to the folder chosen in the tree (the root when none
// is). A name that is not a folder brings up an error box with the invalid text, titled
// like the chooser, and the chooser stays open. The name is taken as typed, blanks included;
// '/' is its only separator ('\' is a character of a name). Names are matched through the file
// layer, so a typed name may differ in case from the folder on disk (an exact name wins).
//
// The result is the chosen folder's full path as the system writes it, in the file system's own
// bytes (not converted to Windows-1252; tables::systemPath() makes it a path of the file layer):
// the root is "/" and every other folder has no trailing separator. Cancelling gives the empty
// text.
#pragma once

#include <functional>
#include <string>

namespace kit {

struct FolderChooserSpec {
  std::string title;          // Windows-1252
  std::string initialFolder;  // selected at the start; empty: none
  std::string invalidText;    // Windows-1252, the error box's text for a name that is no folder
  bool newFolderButton = false;
  bool showFiles = false;
  std::string root;  // the top of the tree; empty: the file system's root
};

std::string GETFOLDER(const FolderChooserSpec& spec);

// Test hook: while set, GETFOLDER shows nothing and answers what the hook returns. Returns the
// hook it replaces.
using FolderChooserHook = std::function<std::string(const FolderChooserSpec&)>;
FolderChooserHook setFolderChooserHook(FolderChooserHook hook);

}  // namespace kit
