// The desktop bridge: the shell's own script, run in every document of its
// windows before the page's scripts.
//
// Panel pages were written to run in a frame and talk to their parent with
// postMessage. Here the panel is the top frame, so a message "to the parent"
// arrives at the page's own window; this script listens there and answers.
//
// The build joins one source per feature from scripts/desktop_bridge/, in this
// order, each private to itself and run at most once per document:
//   1. speech bridge: the page's velto.tts.* messages, through the shell's
//      speech commands;
//   2. launcher guard: sends the window back to its own panel when it lands
//      on the platform's launcher page;
//   3. sorvan install bridge (the store panel only);
//   4. splash-ready signal: tells the shell the page has loaded and painted.
//
// No section lets an exception reach the page.
