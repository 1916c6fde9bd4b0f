// Editor is built in its own change.
