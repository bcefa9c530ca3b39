// Signing in (`mode` "login") and creating an account (`mode` "register"): one form each, posted
// to the path of the page. A refused sign-in empties the password; a refused registration keeps
// both password fields as the writer typed them (the server never sends them back).
import { Link, useForm, usePage } from '@inertiajs/react';
import Field from '../components/Field.jsx';
import Layout from '../components/Layout.jsx';
import { FormNotice, useSubmitFeedback } from '../components/submit.jsx';

const modes = {
  login: {
    title: 'Sign in',
    action: '/login',
    submit: 'Sign in',
    fields: { email: '', password: '' },
    forgetOnRefusal: ['password'],
  },
  register: {
    title: 'Create an account',
    action: '/register',
    submit: 'Create the account',
    fields: { name: '', email: '', password: '', password_confirmation: '' },
    forgetOnRefusal: [],
  },
};

export default function Account({ mode }) {
  const page = modes[mode] || modes.login;
  const form = useForm(page.fields);
  // A failed submit fills the form's errors; a page loaded whole carries them in its props.
  const pageErrors = usePage().props.errors || {};
  const errors = form.hasErrors ? form.errors : pageErrors;
  const feedback = useSubmitFeedback({ noun: 'The form', pageErrors });
  const submit = (event) => {
    event.preventDefault();
    const forget = () => {
      if (page.forgetOnRefusal.length > 0) form.reset(...page.forgetOnRefusal);
    };
    form.post(page.action, feedback.options({ onFinish: forget }));
  };
  const input = (type, autoComplete, dir) => (attributes) => (
    <input
      {...attributes}
      type={type}
      autoComplete={autoComplete}
      dir={dir}
      value={form.data[attributes.name]}
      onChange={(event) => form.setData(attributes.name, event.target.value)}
      required
    />
  );
  return (
    <Layout>
      <h1 className="page-title">{page.title}</h1>
      <form method="post" action={page.action} onSubmit={submit} className="form" noValidate ref={feedback.formRef}>
        {mode === 'register' ? (
          <Field label="Name" name="name" error={errors.name} hint="Up to 80 characters.">
            {input('text', 'name', 'auto')}
          </Field>
        ) : null}
        <Field label="E-mail address" name="email" error={errors.email}>
          {input('email', 'email')}
        </Field>
        <Field
          label="Password"
          name="password"
          error={errors.password}
          hint={mode === 'register' ? 'At least 8 characters.' : null}
        >
          {input('password', mode === 'register' ? 'new-password' : 'current-password')}
        </Field>
        {mode === 'register' ? (
          <Field label="Confirm the password" name="password_confirmation" error={errors.password_confirmation}>
            {input('password', 'new-password')}
          </Field>
        ) : null}
        <FormNotice feedback={feedback} />
        <div className="form__actions">
          <button type="submit" className="button" disabled={form.processing}>
            {page.submit}
          </button>
        </div>
      </form>
      <p className="aside">
        {mode === 'register' ? (
          <>
            Already writing here? <Link href="/login">Sign in</Link>.
          </>
        ) : (
          <>
            New here? <Link href="/register">Create an account</Link> and start writing at once.
          </>
        )}
      </p>
    </Layout>
  );
}
