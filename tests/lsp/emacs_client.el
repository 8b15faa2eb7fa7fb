;;; emacs_client.el --- Emacs's eglot against `quillproof lsp'  -*- lexical-binding: t -*-
;;
;; Loads the user's configuration ($QUILL_SNIPPET, the README's Emacs lines),
;; opens $QUILL_DOCUMENT as a user would, and writes one line per step to
;; $QUILL_RESULT: "ok STEP" or "fail STEP: what went wrong".
;;
;;   QUILL_SNIPPET=snippet.el QUILL_DOCUMENT=a.md QUILL_RESULT=out.txt \
;;   emacs --batch -l emacs_client.el
;;
;; Every wait is bounded; nothing sleeps.

(require 'cl-lib)

(defvar quill-results nil)

(defun quill-step (name ok &optional detail)
  (push (if ok (concat "ok " name) (format "fail %s: %S" name detail)) quill-results)
  ok)

(defun quill-finish ()
  (with-temp-file (getenv "QUILL_RESULT")
    (insert (mapconcat #'identity (reverse quill-results) "\n") "\n")))

(defun quill-wait (predicate)
  "Waits up to a minute for PREDICATE, running the idle timers meanwhile:
eglot sends changes and flymake reports on idle timers, and batch Emacs is
never idle."
  (let ((deadline (+ (float-time) 60)))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (dolist (timer (copy-sequence timer-idle-list))
        (timer-event-handler timer))
      (accept-process-output nil 0.02))
    (funcall predicate)))

(defun quill-find (rule)
  "The diagnostic whose text names a rule id containing RULE."
  (cl-find-if (lambda (d) (string-match-p (regexp-quote rule) (flymake-diagnostic-text d)))
              (flymake-diagnostics)))

(defun quill-place (d)
  "Line and text of diagnostic D."
  (list (line-number-at-pos (flymake-diagnostic-beg d))
        (buffer-substring-no-properties (flymake-diagnostic-beg d) (flymake-diagnostic-end d))))

(defun quill-run-code-action (d title-prefix)
  "Runs the code action at D whose title starts with TITLE-PREFIX, picked as
a user picks it from eglot's menu."
  (let ((last-nonmenu-event ?\r))
    (cl-letf (((symbol-function 'completing-read)
               (lambda (_prompt items &rest _)
                 (car (cl-find-if (lambda (item) (string-prefix-p title-prefix (car item)))
                                  items)))))
      (eglot-code-actions (flymake-diagnostic-beg d) (flymake-diagnostic-end d) nil t))))

(cl-defun quill-drive ()
  ;; Interactive Emacs activates the installed packages (Debian's elpa-*)
  ;; before the user's configuration; batch Emacs does not.
  (package-activate-all)
  (load (getenv "QUILL_SNIPPET") nil t)
  (find-file (getenv "QUILL_DOCUMENT"))
  (unless (quill-step "markdown" (derived-mode-p 'markdown-mode) major-mode)
    (cl-return-from quill-drive))
  ;; eglot-ensure connects after the command that opened the file.
  (run-hooks 'post-command-hook)
  (unless (quill-step "start" (quill-wait #'eglot-current-server) (buffer-name))
    (cl-return-from quill-drive))
  (let ((server (eglot-current-server)))
    ;; At their place: eglot turns the UTF-16 columns into buffer positions,
    ;; past the emoji and the Markdown emphasis.
    (unless (quill-step "diagnostics"
                        (quill-wait (lambda () (and (quill-find "gn_") (quill-find "esp_")
                                                    (quill-find "spelling"))))
                        (mapcar #'flymake-diagnostic-text (flymake-diagnostics)))
      (cl-return-from quill-drive))
    (let ((grammar (quill-find "gn_")))
      (quill-step "emphasis on the emoji line" (equal (quill-place grammar) '(3 "chat"))
                  (quill-place grammar))
      (quill-step "list item position" (equal (quill-place (quill-find "esp_")) '(5 "  "))
                  (quill-place (quill-find "esp_")))
      (quill-step "spelling" (equal (quill-place (quill-find "spelling")) '(6 "histoir"))
                  (quill-place (quill-find "spelling")))
      (quill-run-code-action grammar "Remplacer par")
      (quill-step "quick fix applied"
                  (save-excursion (goto-char (point-min)) (search-forward "*chats noirs*" nil t))
                  (buffer-string)))
    ;; The edit reaches the server as an incremental change; its fresh check
    ;; drops the error.
    (quill-step "diagnostics after the fix"
                (quill-wait (lambda () (and (not (quill-find "gn_")) (quill-find "esp_"))))
                (mapcar #'flymake-diagnostic-text (flymake-diagnostics)))
    ;; Settings from the editor, as eglot sends them.
    (setq-default eglot-workspace-configuration '(:quillproof (:spelling :json-false)))
    (eglot-signal-didChangeConfiguration server)
    (quill-step "settings change"
                (quill-wait (lambda () (and (not (quill-find "spelling")) (quill-find "esp_"))))
                (mapcar #'flymake-diagnostic-text (flymake-diagnostics)))
    ;; Shutdown, exit, and the process gone: this eglot kills it right after
    ;; "exit", so the private server must already be stopped by then (the
    ;; test looks for processes left behind).
    (let ((process (jsonrpc--process server)))
      (eglot-shutdown server)
      (quill-step "stopped" (quill-wait (lambda () (not (process-live-p process))))
                  (process-status process)))))

(condition-case err
    (quill-drive)
  (error (quill-step "script" nil err)))
(quill-finish)
(kill-emacs 0)
