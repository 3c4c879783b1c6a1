"""palimar view: a page on the loopback interface that shows the banks, palettes, screens and
sprites of the files given, and edits their tiles.

- ``documents``: the files opened, what each holds, the edits of their tiles with undo and
  redo, and saving them back;
- ``pictures``: what the page shows, drawn by the package's own sheet and screen code, and
  what lies under a point of it;
- ``server``: the HTTP server, its routes and its checks of every request;
- ``page.html``, ``page.css``, ``page.js``: the page, served as they are.
"""
