// What the journal's forms do when a submit is refused. Field errors: focus goes to the first field
// in error, where its message is read out, and the form's live region says how many fields need a
// change; the page keeps its scroll. Refusals that no field owns (a request over the server's size
// limit, an expired page, too many sign-ins) and a lost connection are said in that region, in the
// journal's words, which takes focus (the disabled submit button loses it); the form keeps what
// was typed instead of giving way to an error page.
import { useEffect, useRef, useState } from 'react';
import { refusalText } from './refusals.js';

// The first control of `form`, in document order, that an error names.
function focusFirstError(form, errors) {
  if (!form) return;
  const names = new Set(Object.keys(errors));
  const field = Array.from(form.elements).find((element) => names.has(element.name));
  if (field) field.focus();
}

function fieldsText(count) {
  return count === 1 ? 'Not sent: one field needs a change.' : `Not sent: ${count} fields need a change.`;
}

// The form's ref, what its live region says, and the options of its visits. `noun` names what
// the form sends ("The post"); `tooLarge`, when given, is the field that a too-large answer is
// reported on as well. `pageErrors` are the errors of a page loaded whole (a form sent without
// scripts): focus starts at the first of them.
export function useSubmitFeedback({ noun, pageErrors = {}, tooLarge = null, setError = null }) {
  const formRef = useRef(null);
  const noticeRef = useRef(null);
  const [notice, setNotice] = useState('');
  const refuse = (text, field) => {
    setNotice(text);
    if (field) focusFirstError(formRef.current, { [field]: text });
    else noticeRef.current?.focus();
  };
  useEffect(() => {
    if (Object.keys(pageErrors).length > 0) focusFirstError(formRef.current, pageErrors);
    // Only the errors the page arrived with.
  }, []);
  const options = (extra = {}) => ({
    preserveScroll: 'errors',
    ...extra,
    onStart: (visit) => {
      setNotice('');
      extra.onStart?.(visit);
    },
    onError: (errors) => {
      setNotice(fieldsText(Object.keys(errors).length));
      focusFirstError(formRef.current, errors);
    },
    onHttpException: (response) => {
      const text = refusalText(response, { noun });
      if (text === null) return undefined;
      const field = response.status === 413 && tooLarge && setError ? tooLarge : null;
      if (field) setError(field, text);
      refuse(text, field);
      return false;
    },
    onNetworkError: () => {
      refuse('The journal couldn’t be reached, so nothing was sent. Check the connection and try again.', null);
      return false;
    },
  });
  return { formRef, noticeRef, notice, options };
}

// The form's live region: always in the page, so what it comes to say is announced.
export function FormNotice({ feedback }) {
  const text = feedback.notice;
  return (
    <p
      className={text ? 'form__notice' : 'form__notice form__notice--empty'}
      role="alert"
      tabIndex={-1}
      ref={feedback.noticeRef}
    >
      {text}
    </p>
  );
}
